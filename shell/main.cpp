// The tollvik program: the dialog shell over the demultiplexing engine.
#include "shell_app.h"

int main(int argc, char* argv[]) {
    tollvik::ShellApp app(argc, argv);
    app.InitInstance();
    return 0;
}
