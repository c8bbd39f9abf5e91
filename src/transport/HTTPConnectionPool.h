// The launcher's one pool of connections, and the settings every libcurl transfer of the launcher goes out
// with. Every easy handle of the process (the sender's requests, the downloader's transfers) joins one
// libcurl share of connections, TLS sessions and name lookups, so the list fetches, the downloads and the
// account requests to one host reuse the same connections: a play flow opens them once.
//
// libcurl 7.88 keeps the connections of a handle that belongs to a share in the share's cache, also while
// the handle is driven by a multi handle, so a transfer of the downloader's multi handle and a request of a
// sender on another thread find each other's idle connections. A connection that carries the streams of a
// multi handle is only used by that multi handle until it is idle again.
//
// For the few modules that drive libcurl themselves; everything else goes through THTTPSender.
#pragma once
#include <curl/curl.h>

#include <string>

// The process-wide share; never released (handles may still use it while statics are destroyed).
CURLSH* SharedConnectionPool();

// Sets on Handle what every transfer of the launcher needs: the prepared address sent exactly as it
// stands (see THTTPSender::PrepareAddress), http and https only, HTTP/2 when a TLS server offers it
// (ALPN) and HTTP/1.1 otherwise, the user agent, no signals, bodies kept as received (no content
// decoding), peer and host verified against the system store and the defaults' CAFile, and the share.
void ApplyTransferBasics(CURL* Handle, const std::string& PreparedAddress);

// Why a transfer failed at transport level, in English, for the error lists and diagnostics. ErrorBuffer
// is the handle's CURLOPT_ERRORBUFFER (may be empty).
std::string DescribeTransferFailure(CURLcode Result, const char* ErrorBuffer);
