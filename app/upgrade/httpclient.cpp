/*
 * Wraps one libcurl easy handle per client. The constructor makes sure the process-wide set-up has
 * run and creates the handle. Get sets every option again and performs the transfer. During
 * curl_easy_perform, libcurl calls the two static callbacks with the client as their context.
 * m_pCurrent points at the caller's response only while that runs, so OnWrite knows where to
 * append. m_bAbortRequested carries a refusal from the progress callback back into the response.
 */
#include "app/upgrade/httpclient.h"

#include "foundation/stagevars.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// libcurl's global set-up is done once per process, before the first handle is made.
void EnsureCurlInitialised() {
  static std::once_flag once;
  // With call_once, clients constructed at the same time on several threads run curl_global_init
  // once; the other threads wait until it returns.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CHttpClient::CHttpClient() {
  EnsureCurlInitialised();
  // May be null; the client is still usable as an object, and Get reports the missing handle as
  // its error.
  m_pCurl = curl_easy_init();
}

CHttpClient::~CHttpClient() {
  if (m_pCurl) curl_easy_cleanup(static_cast<CURL*>(m_pCurl));
}

size_t CHttpClient::OnWrite(char* pData, size_t size, size_t count, void* pContext) {
  auto* self = static_cast<CHttpClient*>(pContext);
  const size_t bytes = size * count;
  SHttpResponse* response = self->m_pCurrent;
  // After an abort, or outside a Get, returning 0 ends the transfer with a write error.
  if (self->m_bAbortRequested || !response) return 0;
  // With the default limit of 1 GiB, a body already at 1 GiB minus 10 bytes fails on its next 16
  // KiB chunk; this text is set first, so Get keeps it instead of libcurl's.
  if (response->sBody.size() + bytes > self->m_qwMaxBody) {
    response->sError = "response body too large";
    return 0;  // anything but `bytes` makes libcurl end the transfer
  }
  response->sBody.append(pData, bytes);
  return bytes;
}

int CHttpClient::OnProgress(void* pContext, int64_t dlTotal, int64_t dlNow, int64_t, int64_t) {
  auto* self = static_cast<CHttpClient*>(pContext);
  if (!self->m_progress) return 0;
  // libcurl gives 0 or less when a length is unknown; those become 0 as the callback promises.
  const uint64_t received = dlNow > 0 ? uint64_t(dlNow) : 0;
  const uint64_t total = dlTotal > 0 ? uint64_t(dlTotal) : 0;
  if (!self->m_progress(received, total)) {
    self->m_bAbortRequested = true;
    return 1;  // non-zero aborts with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

bool CHttpClient::Get(const std::string& sURL, SHttpResponse& response) {
  CExVarsFrame frame("HTC::Get");
  const char* szURL = sURL.c_str();
  EXV_ATTACH(frame, szURL, evtString);

  // Reset so that nothing from an earlier request on the same response object remains.
  response = SHttpResponse{};
  m_lLastStatus = 0;
  m_bAbortRequested = false;
  CURL* curl = static_cast<CURL*>(m_pCurl);
  if (!curl) {
    response.sError = "libcurl handle could not be created";
    return false;
  }

  curl_easy_setopt(curl, CURLOPT_URL, szURL);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Only web addresses are fetched: a page or redirect may not lead to file:// or others.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_iTimeoutMS));
  // A transfer that receives nothing for the time-out is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounded up to whole seconds, so any positive time-out gives at least 1 s: 10000 ms gives 10 s
  // and 1500 ms gives 2 s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((m_iTimeoutMS + 999) / 1000));
  // Keeps libcurl from using signals for its time-outs, which would reach other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CHttpClient::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // The transfer-info callback is only called while progress reporting is on.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  m_pCurrent = &response;
  const CURLcode result = curl_easy_perform(curl);
  m_pCurrent = nullptr;

  long status = 0;
  // Still 0 when no response arrived, e.g. when the connection failed.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  response.lStatus = status;
  response.qwContentLength = length > 0 ? uint64_t(length) : 0;
  response.bAborted = m_bAbortRequested;
  m_lLastStatus = status;
  if (result != CURLE_OK) {
    if (response.sError.empty()) response.sError = curl_easy_strerror(result);
    return false;
  }
  // A completed transfer with any other status, such as 404, returns false with sError empty.
  return status >= 200 && status < 300;
}
