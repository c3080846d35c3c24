// The installer's entry: the application object does all the work.
#include <windows.h>

#include "app/fennowright_app.h"

namespace {
trellan::CFennowrightApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return theApp.Run(); }
