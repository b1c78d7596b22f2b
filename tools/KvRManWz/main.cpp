// KvRManWz: the share wizard, which publishes the engine's folder for Manager applications.
#include "tools/KvRManWz/KvRManWzApp.h"

int main(int argc, char** argv) {
    CKvRManWzApp app;
    return app.InitInstance(argc, argv);
}
