// Asks the system whether a file's Authenticode signature holds, as the
// shell and the loader's reputation checks do:
//
//   trust_check FILE
//
// WinVerifyTrust with the generic Authenticode policy, no user interface and
// no revocation check. Prints one JSON object: the file and the result as
// an unsigned 32-bit number (0 when the signature holds, else an HRESULT
// such as TRUST_E_NOSIGNATURE). Exits 0 when it could ask, 2 on bad usage.

#include <string>

#include "tool_support.hpp"

// Included after windows.h, which they need.
#include <softpub.h>
#include <wintrust.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_check FILE\n", stderr);
    return 2;
  }
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = argv[1];

  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  // The verification keeps state until it is closed.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  const std::string report = tools::JsonObject()
                                 .add("file", tools::jsonString(argv[1]))
                                 .add("result", tools::jsonNumber(static_cast<std::uint32_t>(result)))
                                 .str();
  std::printf("%s\n", report.c_str());
  return 0;
}
