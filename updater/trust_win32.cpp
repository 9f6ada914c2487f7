// Authenticode: whether a file's signature holds (WinTrust), and who signed
// it (Crypt32).
//
// Publishers are compared by the subject of the signing certificate, not by
// its key or hash: signing services issue short-lived certificates, a new
// one for every few days, to the same subject.

#include <memory>

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {

Failure checkFileSignature(const std::string& path) {
  const WideText name(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = name.get();

  WINTRUST_DATA data{};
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

  if (result == ERROR_SUCCESS) return {};
  switch (static_cast<std::uint32_t>(result)) {
    case static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE):
      return refuse("it is not signed");
    case static_cast<std::uint32_t>(TRUST_E_BAD_DIGEST):
      return refuse("its contents do not match its signature");
    default:
      return refuse("its signature does not hold: " + systemMessage(static_cast<std::uint32_t>(result)));
  }
}

std::optional<std::string> signerSubject(const std::string& path) {
  const WideText name(path);
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  DWORD encoding = 0, contentType = 0, formatType = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, name.get(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &message,
                        nullptr)) {
    return std::nullopt;
  }
  std::optional<std::string> subject;
  DWORD size = 0;
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::unique_ptr<unsigned char[]> storage(new unsigned char[size]);
    auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(storage.get());
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer, &size)) {
      // The signer is named by its certificate's issuer and serial number.
      CERT_INFO wanted{};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      const CERT_CONTEXT* certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                                   CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (certificate != nullptr) {
        DWORD flags = CERT_X500_NAME_STR;
        const DWORD length = CertGetNameStringW(certificate, CERT_NAME_RDN_TYPE, 0, &flags, nullptr, 0);
        if (length > 1) {
          std::u16string units(length, u'\0');
          CertGetNameStringW(certificate, CERT_NAME_RDN_TYPE, 0, &flags, reinterpret_cast<wchar_t*>(units.data()),
                             length);
          subject = narrow(reinterpret_cast<const wchar_t*>(units.c_str()));
        }
        CertFreeCertificateContext(certificate);
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return subject;
}

}  // namespace updater::sys
