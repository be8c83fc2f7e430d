/*
 * Plays the other program in a drag and drop: a pop-up window whose event box offers a link to
 * whatever it is dropped on. The constructor starts a thread that sets up GTK, shows the window
 * and runs the main loop, and it waits until that thread reports success or failure. When a drop
 * target asks for the data, the handler supplies the link and raises the flag the test reads. The
 * destructor ends the loop from within and joins the thread.
 */
#include "link_drag_source.h"

#include <gtk/gtk.h>

#include <future>

namespace tavenly::testing {
namespace {

struct DragState {
  std::string uri;
  volatile bool* taken;
};

void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer user) {
  auto* state = static_cast<DragState*>(user);
  *state->taken = true;
  // The number is the last field of the target entry chosen: 0 for text/uri-list, 1 for
  // text/plain.
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(state->uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, state->uri.c_str(), -1);
  }
}

}  // namespace

LinkDragSource::LinkDragSource(std::string uri, int x, int y) : uri_(std::move(uri)) {
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  // The promise is captured by reference, which works because the constructor waits for its value
  // before returning.
  thread_ = std::thread([this, x, y, &started] {
    if (!gtk_init_check(nullptr, nullptr)) {
      started.set_value(false);
      return;
    }
    // Lives on this thread's stack, and so outlasts the signal handler that points to it, since
    // gtk_main returns before it goes.
    DragState state{uri_, &dataTaken_};
    // A pop-up places itself where it is told: there is no window manager to place it.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window), x, y);
    // A label has no window of its own to receive button presses, so the event box around it is
    // the drag source.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("link"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}, {const_cast<gchar*>("text/plain"), 0, 1}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDragDataGet), &state);
    gtk_widget_show_all(window);
    while (gtk_events_pending()) gtk_main_iteration();
    started.set_value(true);
    gtk_main();
    gtk_widget_destroy(window);
    while (gtk_events_pending()) gtk_main_iteration();
  });
  shown_ = result.get();
}

LinkDragSource::~LinkDragSource() {
  // The quit is queued as an idle callback so that it runs on the thread inside gtk_main. Without
  // a shown window there is no loop to end, only a finished thread to join.
  if (shown_) {
    g_idle_add(
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  thread_.join();
}

}  // namespace tavenly::testing
