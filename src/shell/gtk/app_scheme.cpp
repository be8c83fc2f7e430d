/*
 * Answers WebKit's requests for the program's own pages from its embedded files. Once registered
 * on a context, the handler checks the address, turns its path into a file name and finishes the
 * request with either a stream or an error.
 */
#include "shell/gtk/app_scheme.h"

#include <string>

#include "common/frontend_files.h"

namespace tavenly::gtk {
namespace {

constexpr const char* kScheme = "tavenly";

void failRequest(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.substr(0, kAppPagePrefix.size()) != kAppPagePrefix) return failRequest(request, "unknown host");
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::optional<std::string_view> file = frontendFile(path);
  if (!file) return failRequest(request, "not found: " + std::string(path));
  // The bytes are embedded in the program and live as long as it does: no copy needed.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data(), static_cast<gssize>(file->size()), nullptr);
  const std::string type(frontendMediaType(path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->size()), type.c_str());
  // The request keeps its own reference while it reads, so this one can go.
  g_object_unref(stream);
}

}  // namespace

void registerAppScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tavenly::gtk
