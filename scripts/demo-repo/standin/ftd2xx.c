/* Stands in for the FTDI D2XX library of Drivers.zip. */
int FT_GetLibraryVersion(unsigned int *version)
{
    *version = 0x00010306u; /* 1.3.6 */
    return 0;
}
