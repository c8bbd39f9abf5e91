// The settings every libcurl transfer of the launcher goes out with, and the process's one cache of name
// lookups and TLS sessions, for the few modules that drive libcurl themselves (the downloader's multi
// handle); everything else goes through THTTPSender.
//
// Connections themselves are not shared across the process: libcurl 7.88 does not support sharing a
// connection cache (CURL_LOCK_DATA_CONNECT) between handles that run in concurrent threads, and the
// launcher's requests do run so (list fetches and account requests on workers while a download runs).
// Each sender keeps the connections of its easy handle, and each downloader those of its multi handle,
// across its requests and runs; a new connection to a host already met resumes its TLS session.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>

// The process-wide share of DNS and TLS sessions (with locks for concurrent threads); never released, as
// handles may still use it while statics are destroyed. Null when libcurl could not create it.
CURLSH* SharedSessionCache();

// A reference to the certificate store the process's TLS connections share (the system's certificates and
// the defaults' CAFile, loaded once); empty where libcurl takes no shared store.
using TTrustedStoreHold = std::shared_ptr<void>;

// Sets on Handle what every transfer of the launcher needs: the prepared address sent exactly as it
// stands (see THTTPSender::PrepareAddress), http and https only, HTTP/2 when a TLS server offers it
// (ALPN) and HTTP/1.1 otherwise, the user agent, no signals, bodies kept as received (no content
// decoding), peer and host verified against the shared certificate store, and the share. The handle
// borrows the returned store: keep it until the handle's transfer has ended.
[[nodiscard]] TTrustedStoreHold ApplyTransferBasics(CURL* Handle, const std::string& PreparedAddress);

// Why a transfer failed at transport level, in English, for the error lists and diagnostics. ErrorBuffer
// is the handle's CURLOPT_ERRORBUFFER (may be empty).
std::string DescribeTransferFailure(CURLcode Result, const char* ErrorBuffer);

// The player's wording (Russian) of a transfer that libcurl refused over the server's certificate
// ("сертификат выдан для другого имени"); empty for every other outcome. ErrorText is the handle's
// CURLOPT_ERRORBUFFER (may be empty).
std::string CertificateProblemOf(CURL* Handle, CURLcode Result, const char* ErrorText);
