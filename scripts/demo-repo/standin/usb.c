/* Stands in for libusb 0.1 of Drivers.zip. */
static int initialised;

void usb_init(void)
{
    initialised = 1;
}

int usb_find_busses(void)
{
    return initialised ? 0 : -1;
}
