/*
 * Hands a heap copy of the work to a one-shot GLib source on the default main context, whose
 * destroy notify frees it after the run.
 */
#include "shell/gtk/gtk_thread.h"

#include <glib.h>

namespace tavenly::gtk {

void runOnGtkThread(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tavenly::gtk
