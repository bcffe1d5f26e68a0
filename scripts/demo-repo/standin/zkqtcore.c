/* Stands in for the Qt runtime that Lin/Qt.zip brings: the demo programs
   need this library and find it only through the launcher's library path. */
const char *zkqt_version(void)
{
    return "5.14.2";
}
