/*
 * Turns the PNG icons embedded in the program into the two forms the desktop takes: decoded images
 * for a window's icon list and a file on disk for the tray. A window size that is missing or does
 * not decode is skipped, while a missing tray icon is an error.
 */
#include "shell/gtk/app_icon.h"

#include <glib/gstdio.h>

#include <string_view>

#include "common/embedded_files.h"

namespace tavenly::gtk {
namespace {

constexpr int kSizes[] = {16, 32, 48, 64, 96, 128, 256};
constexpr const char* kTrayIconFile = "assets/icons/brenn-tavenly-64.png";

// Returns a reference the caller must release, or null when the bytes do not decode as PNG.
GdkPixbuf* pixbufOf(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the image, so without this reference the unref below would free it.
    if (image != nullptr) g_object_ref(image);
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

void setWindowIcon(GtkWindow* window) {
  GList* images = nullptr;
  for (const int size : kSizes) {
    const std::string path = "assets/icons/brenn-tavenly-" + std::to_string(size) + ".png";
    if (auto bytes = embeddedFile(path)) {
      if (GdkPixbuf* image = pixbufOf(*bytes)) images = g_list_append(images, image);
    }
  }
  if (images != nullptr) gtk_window_set_icon_list(window, images);
  // The window holds its own references, so the list's are dropped here; an empty list is fine.
  g_list_free_full(images, g_object_unref);
}

Result<std::string> writeTrayIconFolder() {
  const auto bytes = embeddedFile(kTrayIconFile);
  if (!bytes) return fail("the icon is not embedded");
  // Per user and per process: two users, or two test runs, never share or race on the file.
  gchar* folder = g_build_filename(g_get_user_runtime_dir(), "brenn-tavenly", nullptr);
  const std::string dir = std::string(folder) + "/icons-" + std::to_string(getpid());
  g_free(folder);
  // A folder that already exists counts as success; one created here is open to this user only.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
  const std::string file = dir + "/brenn-tavenly.png";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), bytes->data(), static_cast<gssize>(bytes->size()), &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail(message);
  }
  return dir;
}

}  // namespace tavenly::gtk
