// The view of a build without an HTTP library (the Windows build): a
// configured view cannot start, and says why.
#include "web/WebView.h"

std::unique_ptr<TWebView> TWebView::Start(const TWebSettings&, std::shared_ptr<TProcessAccount>, TWebActions,
                                          std::string& error) {
  error = "this build has no web view";
  return nullptr;
}
