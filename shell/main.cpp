// The tollvik program: the dialog shell over the demultiplexing engine.
#include "output/stream_sinks.h"
#include "shell_app.h"

int main(int argc, char* argv[]) {
    tollvik::raiseOpenFileLimit();  // each stream written holds a file open
    tollvik::ShellApp app(argc, argv);
    app.InitInstance();
    return 0;
}
