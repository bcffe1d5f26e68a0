/* A demo application: prints its name and the version of the library that
   Qt.zip brings. ZK_APP_NAME is given on the compiler's command line. */
#include <stdio.h>

const char *zkqt_version(void);

int main(void)
{
    printf("%s: zkqtcore %s\n", ZK_APP_NAME, zkqt_version());
    return 0;
}
