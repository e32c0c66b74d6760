// A small HTTP GET client for the upgrade worker, over libcurl.
//
// One client keeps one connection handle, so consecutive requests to the same server reuse
// the connection (keep-alive). Redirects ("Location") are followed, chunked and
// Content-Length bodies are decoded by libcurl, and a read-progress callback sees every
// step of a transfer and can abort it by returning false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The outcome of one GET.
struct SHttpResponse {
  long lStatus = 0;              // HTTP status of the last response (after redirects); 0 = none
  std::string sBody;             // the whole body
  uint64_t qwContentLength = 0;  // "Content-Length" of the final response; 0 when not given
  bool bAborted = false;         // the progress callback asked to stop
  std::string sError;            // libcurl's text when the transfer itself failed
};

class CHttpClient {
 public:
  // Called with the bytes received so far and the announced length (0 when unknown).
  // Returning false aborts the transfer.
  using ProgressCallback = std::function<bool(uint64_t qwReceived, uint64_t qwTotal)>;

  static constexpr const char* kUserAgent = "Microsoft-ATL-Native/8.00";

  CHttpClient();
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // Connection time-out, and the longest time a transfer may go without receiving a byte.
  void SetTimeout(int iTimeoutMS) { m_iTimeoutMS = iTimeoutMS; }
  void SetProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
  // A body longer than this ends the transfer as a failure (a server that never stops
  // sending must not exhaust the memory).
  void SetMaxBodySize(uint64_t qwBytes) { m_qwMaxBody = qwBytes; }

  // GETs the URL (http or https only, also for redirects). True when the transfer
  // completed with a 2xx status; the response is filled in either case.
  bool Get(const std::string& sURL, SHttpResponse& response);

  // The status of the last request (0 when no response came).
  long LastStatus() const { return m_lLastStatus; }

 private:
  static size_t OnWrite(char* pData, size_t size, size_t count, void* pContext);
  static int OnProgress(void* pContext, int64_t dlTotal, int64_t dlNow, int64_t ulTotal, int64_t ulNow);

  void* m_pCurl = nullptr;
  int m_iTimeoutMS = 10000;
  uint64_t m_qwMaxBody = uint64_t(1) << 30;
  ProgressCallback m_progress;
  long m_lLastStatus = 0;
  SHttpResponse* m_pCurrent = nullptr;
  bool m_bAbortRequested = false;
};
