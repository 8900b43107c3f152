// The built-in operations that pages may call through the bridge once
// admission allows them: events, window controls and read-only queries.
#include "platform/gtk/internal.h"

namespace weft::detail {
namespace {

// GTK measures widgets in logical pixels, and the size and position answers below multiply by this
// factor to give device pixels. The floor of 1 keeps a factor of zero from wiping out a size.
int scale_of(WindowCore& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

// The GdkWindow exists only once the widget is realized. Until then no bit is set, so the
// fullscreen, minimized and always-on-top queries answer false.
GdkWindowState window_state(WindowCore& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// The call arrives as a message with no button event attached, so the press GTK wants is made up:
// button 1, the current time and the pointer's present root position. Without a seat or pointer
// the drag starts from 0, 0.
void start_dragging(WindowCore& w) {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
}

void toggle_maximize(WindowCore& w) {
  if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
    gtk_window_unmaximize(GTK_WINDOW(w.window));
  else
    gtk_window_maximize(GTK_WINDOW(w.window));
}

}  // namespace

// The bridge asks this before the call runs, to decide whether to write the payload out. The names
// must match the emit branch of run_builtin, which compares them without the prefix: an operation
// missing here would deliver "null" as its payload.
bool emits_event(const std::string& key) { return key == "plugin:event|emit" || key == "plugin:event|emit_to"; }

// Each branch answers the reply and returns, so the error at the end is reached only when no name
// matched. Arguments are read with throwing accessors, and the handler at the bottom turns a
// missing or mistyped one into an error reply.
void run_builtin(AppCore& app, WindowCore& w, const std::string& key, const Json& args,
                 const std::string& payload_json, const Reply& reply) {
  // A large body is parsed on a worker first, so the window can be destroyed between the call's
  // arrival and this point; the GTK calls below need a live widget.
  if (!w.alive()) return reply.err("the window is gone");
  GtkWindow* win = GTK_WINDOW(w.window);
  const std::string prefix = "plugin:";
  // Cuts by length without comparing, so the key must begin with the prefix: "plugin:event|listen"
  // becomes "event|listen".
  std::string op = key.substr(prefix.size());
  try {
    // ---- events
    if (op == "event|listen") {
      // The page picks the id and gets it back, to pass as eventId when it unlistens. Ids sit in a
      // set, so registering one twice keeps a single entry.
      auto id = args.at("handler").get<std::uint64_t>();
      w.listeners[args.at("event").get<std::string>()].insert(id);
      return reply.ok(Json(id));
    }
    if (op == "event|unlisten") {
      auto it = w.listeners.find(args.at("event").get<std::string>());
      // An unknown event or id is no error. The set may stay behind empty, which deliver_event
      // treats as no listener.
      if (it != w.listeners.end()) it->second.erase(args.at("eventId").get<std::uint64_t>());
      return reply.ok_null();
    }
    if (op == "event|emit" || op == "event|emit_to") {
      std::string event = args.at("event").get<std::string>();
      const std::string& json = payload_json;
      if (op == "event|emit_to") {
        // The target is either a plain label or an object with a label; an object without one
        // gives an empty label.
        std::string target = args.at("target").is_string() ? args["target"].get<std::string>()
                                                             : args["target"].value("label", std::string());
        AppHandle handle = app.handle();
        // A label that matches no window delivers nothing, and the page still gets a success
        // reply.
        if (auto t = handle.window_by_label(target)) deliver_event(app, event, json, t->core().get());
      } else {
        // With no window given, the event goes to every live window that listens for it, the
        // sender included.
        deliver_event(app, event, json);
      }
      return reply.ok_null();
    }
    // ---- window controls
    if (op == "window|minimize") return gtk_window_iconify(win), reply.ok_null();
    if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize")
      return toggle_maximize(w), reply.ok_null();
    if (op == "window|close") {
      // The handle needs shared ownership, which the plain reference cannot give, so the window is
      // looked up again by its view.
      Window(app.window_for_view(w.webview)).close();
      return reply.ok_null();
    }
    if (op == "window|set_fullscreen") {
      // Read before the window is touched, so a missing or non-boolean value changes nothing.
      bool on = args.at("value").get<bool>();
      on ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
      return reply.ok_null();
    }
    if (op == "window|start_dragging") return start_dragging(w), reply.ok_null();
    // ---- window queries
    GdkWindowState state = window_state(w);
    if (op == "window|is_maximized") return reply.ok(Json(bool(gtk_window_is_maximized(win))));
    if (op == "window|is_fullscreen") return reply.ok(Json(bool(state & GDK_WINDOW_STATE_FULLSCREEN)));
    if (op == "window|is_minimized") return reply.ok(Json(bool(state & GDK_WINDOW_STATE_ICONIFIED)));
    if (op == "window|is_focused") return reply.ok(Json(bool(gtk_window_is_active(win))));
    if (op == "window|is_decorated") return reply.ok(Json(bool(gtk_window_get_decorated(win))));
    if (op == "window|is_resizable") return reply.ok(Json(bool(gtk_window_get_resizable(win))));
    // GTK 3 has no separate maximizable flag, so the resizable one answers.
    if (op == "window|is_maximizable") return reply.ok(Json(bool(gtk_window_get_resizable(win))));
    if (op == "window|is_minimizable") return reply.ok(Json(true));
    if (op == "window|is_closable") return reply.ok(Json(bool(gtk_window_get_deletable(win))));
    if (op == "window|is_visible") return reply.ok(Json(bool(gtk_widget_is_visible(w.window))));
    if (op == "window|is_enabled") return reply.ok(Json(bool(gtk_widget_is_sensitive(w.window))));
    if (op == "window|is_always_on_top") return reply.ok(Json(bool(state & GDK_WINDOW_STATE_ABOVE)));
    if (op == "window|title") {
      // GTK returns null for a title never set, and a std::string must not be built from null.
      const char* title = gtk_window_get_title(win);
      return reply.ok(Json(std::string(title ? title : "")));
    }
    if (op == "window|scale_factor") return reply.ok(Json(double(scale_of(w))));
    if (op == "window|inner_size") {
      // Measured on the overlay, so window decorations are left out: 800 by 600 at scale 2 is
      // reported as 1600 by 1200.
      int s = scale_of(w);
      return reply.ok(size_json(gtk_widget_get_allocated_width(w.overlay) * s,
                                gtk_widget_get_allocated_height(w.overlay) * s));
    }
    if (op == "window|outer_size") {
      // The frame extents include the window manager's frame; an unrealized window reports 0 by 0.
      int width = 0, height = 0, s = scale_of(w);
      if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        width = frame.width, height = frame.height;
      }
      return reply.ok(Json(size_json(width * s, height * s)));
    }
    if (op == "window|inner_position" || op == "window|outer_position") {
      int x = 0, y = 0, s = scale_of(w);
      gtk_window_get_position(win, &x, &y);
      return reply.ok(Json(Json{{"x", x * s}, {"y", y * s}}));
    }
    if (op == "window|get_all_windows") {
      Json labels = Json::array();
      for (auto& other : app.handle().windows()) labels.push_back(other.label());
      return reply.ok(Json(labels));
    }
    if (op == "window|theme") return reply.ok(Json("dark"));
    // ---- application and webview queries
    if (op == "app|version") return reply.ok(Json(app.context.package.version.to_string()));
    if (op == "app|name") return reply.ok(Json(app.context.package.name));
    if (op == "app|identifier") return reply.ok(Json(app.context.config.identifier));
    // The operation's name is put together from kLayerName, so it follows that constant when it
    // changes.
    if (op == std::string("app|") + kLayerName + "_version") return reply.ok(Json(kLayerVersion));
    if (op == "app|supports_multiple_windows") return reply.ok(Json(true));
    if (op == "webview|get_all_webviews") {
      Json list = Json::array();
      // Each window is listed as one webview that shares the window's label.
      for (auto& other : app.handle().windows())
        list.push_back(Json{{"label", other.label()}, {"windowLabel", other.label()}});
      return reply.ok(Json(list));
    }
    if (op == "webview|webview_position") return reply.ok(Json(Json{{"x", 0}, {"y", 0}}));
    if (op == "webview|webview_size") {
      int s = scale_of(w);
      return reply.ok(size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w.webview)) * s,
                                gtk_widget_get_allocated_height(GTK_WIDGET(w.webview)) * s));
    }
  } catch (const Json::exception& e) {
    // For example, set_fullscreen with the number 1 as its value ends here, since a number does
    // not convert to a boolean.
    return reply.err("invalid args for command " + key + ": " + e.what());
  }
  // Answering an unknown operation lets the page's call fail at once instead of waiting.
  reply.err(key + " is not available in this host");
}

}  // namespace weft::detail
