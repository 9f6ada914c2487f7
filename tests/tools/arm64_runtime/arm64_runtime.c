// javaw.exe of a Windows ARM64 runtime, for the tests that link one on
// Linux: a program of the graphical subsystem with no C runtime that only
// exits. The tests read it (machine, subsystem, resources) but cannot run
// it: Wine here runs x64 programs only.
__declspec(dllimport) __attribute__((noreturn)) void __stdcall ExitProcess(unsigned int exitCode);

void arm64RuntimeEntry(void) { ExitProcess(0); }
