// Fetching the feed and the package over HTTPS (WinHTTP, with the system's
// proxy settings and certificate checks). Plain http is spoken only to the
// loopback address: a test server on the same machine.
//
// Every read is bounded by what the caller allows: the feed by its largest
// size, the package by the size the signed feed announced.

#include <memory>

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

class Internet {
 public:
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

std::string networkFailure(const char* what, const std::string& url) {
  const auto code = static_cast<std::uint32_t>(GetLastError());
  std::string text(what);
  text += ' ';
  text += url;
  text += ": ";
  // WinHTTP's own codes have their texts in winhttp.dll, not the system's table.
  text += code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? "WinHTTP error " + std::to_string(code)
                                                                   : systemMessage(code);
  return text;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.a.b.c: four decimal numbers up to 255, the first 127.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t position = 0;
  while (position <= host.size()) {
    std::size_t end = host.find('.', position);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(position, end - position);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    for (const char digit : part) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value > 255) return false;
    ++parts;
    position = end + 1;
  }
  return parts == 4;
}

// An address taken apart; empty when it is no http or https address.
struct Address {
  bool secure = false;
  std::string host;
  INTERNET_PORT port = 0;
  std::string pathAndQuery;
};

std::optional<Address> crack(const std::string& url) {
  const WideText wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.get(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) return std::nullopt;
  Address address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host = narrow(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.pathAndQuery = narrow(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) address.pathAndQuery += narrow(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.pathAndQuery.empty()) address.pathAndQuery = "/";
  return address;
}

// A WinHTTP session with the system's proxy settings: the user's own
// (Windows 8.1 and later), else the machine's WinHTTP proxy. TLS 1.2 (and
// 1.3 where the system has it) is asked for: Windows 7 offers only TLS 1.0
// unless told otherwise, which most servers refuse.
HINTERNET openSession() {
  HINTERNET session =
      WinHttpOpen(L"updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session =
        WinHttpOpen(L"updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) return nullptr;
  constexpr DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  for (DWORD protocols : {tls12 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, tls12}) {
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) break;
  }
  return session;
}

// One GET, sent and answered: the request handle to read the body from, with
// the answer's status code.
struct Response {
  std::unique_ptr<Internet> session, connection, request;
  DWORD status = 0;
};

Result<Response> get(const std::string& url, const std::u16string& extraHeaders) {
  const std::optional<Address> address = crack(url);
  if (!address || (!address->secure && !isLoopbackHost(address->host))) {
    return refuse("refused to fetch " + url +
                  ": only https is fetched (plain http only from this computer's loopback address)");
  }
  Response response;
  response.session = std::make_unique<Internet>(openSession());
  if (!*response.session) return refuse(networkFailure("cannot fetch", url));
  // An https address is never redirected to plain http; a loopback http one
  // is not redirected at all.
  DWORD policy =
      address->secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(response.session->get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  response.connection = std::make_unique<Internet>(
      WinHttpConnect(response.session->get(), WideText(address->host).get(), address->port, 0));
  if (!*response.connection) return refuse(networkFailure("cannot fetch", url));
  response.request = std::make_unique<Internet>(
      WinHttpOpenRequest(response.connection->get(), L"GET", WideText(address->pathAndQuery).get(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, address->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!*response.request) return refuse(networkFailure("cannot fetch", url));
  const wchar_t* headers =
      extraHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : reinterpret_cast<const wchar_t*>(extraHeaders.c_str());
  if (!WinHttpSendRequest(response.request->get(), headers, static_cast<DWORD>(extraHeaders.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(response.request->get(), nullptr)) {
    return refuse(networkFailure("cannot fetch", url));
  }
  DWORD size = sizeof response.status;
  if (!WinHttpQueryHeaders(response.request->get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &response.status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return refuse(networkFailure("cannot fetch", url));
  }
  return response;
}

// Reads the body on, handing each piece to `take`, until it ends or `limit`
// bytes are exceeded: then false, with at most limit + 1 bytes read.
template <typename Take>
Failure readBody(const Response& response, const std::string& url, std::uint64_t limit, Take take) {
  std::unique_ptr<char[]> buffer(new char[65536]);
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t room = limit - total + 1;
    const DWORD wanted = room < 65536 ? static_cast<DWORD>(room) : 65536;
    DWORD got = 0;
    if (!WinHttpReadData(response.request->get(), buffer.get(), wanted, &got)) {
      return refuse(networkFailure("the download broke off:", url));
    }
    if (got == 0) return {};
    total += got;
    if (total > limit) return refuse(url + " sends more than the " + std::to_string(limit) + " bytes expected");
    if (Failure taken = take(buffer.get(), got); !taken) return taken;
  }
}

}  // namespace

bool allowedAddress(std::string_view url) {
  const std::optional<Address> address = crack(std::string(url));
  return address && (address->secure || isLoopbackHost(address->host));
}

Result<std::string> fetch(const std::string& url, std::uint64_t limit) {
  Result<Response> response = get(url, u"");
  if (!response) return refuse(response.reason());
  if (response->status != 200) {
    return refuse("the server answered " + std::to_string(response->status) + " for " + url);
  }
  std::string body;
  const Failure failed = readBody(*response, url, limit, [&](const char* bytes, DWORD count) -> Failure {
    body.append(bytes, count);
    return {};
  });
  if (!failed) return refuse(failed.reason());
  return body;
}

Failure download(const std::string& url, const std::string& path, std::uint64_t size) {
  std::uint64_t have = fileSize(path).value_or(0);
  if (have > size) have = 0;
  if (have == size && size > 0) return {};
  std::u16string range;
  if (have > 0) {
    const std::string header = "Range: bytes=" + std::to_string(have) + "-";
    range.assign(header.begin(), header.end());
  }
  Result<Response> response = get(url, range);
  if (!response) return refuse(response.reason());
  const DWORD status = response->status;
  // 206: the rest of the file follows; 200: the whole file, from the start.
  if (status == 200) {
    have = 0;
  } else if (status != 206 || have == 0) {
    return refuse("the server answered " + std::to_string(status) + " for " + url);
  }
  const WideText name(path);
  HANDLE file = CreateFileW(name.get(), GENERIC_WRITE, 0, nullptr, have > 0 ? OPEN_EXISTING : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refuse(networkFailure("cannot write", path));
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(have);
  Failure failed;
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    failed = refuse(networkFailure("cannot write", path));
  } else {
    failed = readBody(*response, url, size - have, [&](const char* bytes, DWORD count) -> Failure {
      DWORD written = 0;
      if (!WriteFile(file, bytes, count, &written, nullptr) || written != count) {
        return refuse(networkFailure("cannot write", path));
      }
      have += count;
      return {};
    });
  }
  if (failed) FlushFileBuffers(file);
  CloseHandle(file);
  if (failed && have != size) failed = refuse("the download of " + url + " ended early");
  return failed;
}

}  // namespace updater::sys
