#pragma once

// Windows: connects standard output and error of this GUI-subsystem program
// to the console of the command prompt that started it, where they are not
// redirected to a file or pipe already. Elsewhere there is nothing to do.
void AttachParentConsole();
