// Included before everything else in the Windows build (the compiler's
// -include): the system headers come in once, in the order Winsock needs,
// and their A/W macros that share a name with the loader's own functions
// (fsutil::CopyFile, fsutil::MoveFile, ...) are taken back, so that a
// file's calls do not depend on which headers it happened to include first.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#undef CopyFile
#undef MoveFile
#undef DeleteFile
#undef CreateDirectory
#undef RemoveDirectory
#undef GetMessage
#undef SendMessage
#undef PostMessage
#undef LoadIcon
#undef CreateWindow
#undef DrawText
#undef GetObject
#undef ERROR
#undef OpenFile
#undef StartService
#undef Yield
