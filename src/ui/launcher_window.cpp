#include "ui/launcher_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "platform/browser.hpp"
#include "platform/heap_policy.hpp"
#include "ui/content_scale.hpp"
#include "ui/launcher_exit.hpp"
#include "ui/screen_drawing.hpp"
#include "ui/screen_pictures.hpp"
#include "ui/window_sessions.hpp"

namespace brimhold::ui {

namespace {

constexpr int INITIAL_WIDTH = 900;
constexpr int INITIAL_HEIGHT = 600;
constexpr int MINIMUM_WIDTH = 720;
constexpr int MINIMUM_HEIGHT = 480;
// Frames drawn after any input, so hover states and popups settle.
constexpr int SETTLE_FRAMES = 2;

// Set by the window's callbacks; read by the loop on the same thread.
bool input_seen = false;
bool close_requested = false;
// Set by the workers when they wake the loop; read and cleared by the loop.
std::atomic<bool> worker_woke{false};

// How a worker wakes the loop: it has news for the screen.
void wake_window() {
  worker_woke = true;
  glfwPostEmptyEvent();
}

// Our callbacks are installed first; the toolkit's own backend chains to them.
void note_input(GLFWwindow*) {
  input_seen = true;
}
void note_key(GLFWwindow*, int, int, int, int) {
  input_seen = true;
}
void note_char(GLFWwindow*, unsigned int) {
  input_seen = true;
}
void note_button(GLFWwindow*, int, int, int) {
  input_seen = true;
}
void note_position(GLFWwindow*, double, double) {
  input_seen = true;
}
void note_focus(GLFWwindow*, int) {
  input_seen = true;
}
void note_size(GLFWwindow*, int, int) {
  input_seen = true;
}
void note_scale(GLFWwindow*, float, float) {
  input_seen = true;
}
void note_iconify(GLFWwindow*, int) {
  input_seen = true;
}
void note_close(GLFWwindow*) {
  close_requested = true;
  input_seen = true;
}

void install_input_callbacks(GLFWwindow* window) {
  glfwSetKeyCallback(window, note_key);
  glfwSetCharCallback(window, note_char);
  glfwSetMouseButtonCallback(window, note_button);
  glfwSetCursorPosCallback(window, note_position);
  glfwSetScrollCallback(window, note_position);
  glfwSetCursorEnterCallback(window, note_focus);
  glfwSetWindowFocusCallback(window, note_focus);
  glfwSetFramebufferSizeCallback(window, note_size);
  glfwSetWindowContentScaleCallback(window, note_scale);
  glfwSetWindowRefreshCallback(window, note_input);
  glfwSetWindowCloseCallback(window, note_close);
  glfwSetWindowIconifyCallback(window, note_iconify);
}

// The smallest size, in pixels at the window's scale.
void limit_window_size(GLFWwindow* window, float scale) {
  glfwSetWindowSizeLimits(window, static_cast<int>(MINIMUM_WIDTH * scale + 0.5f),
                          static_cast<int>(MINIMUM_HEIGHT * scale + 0.5f), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

// The window is sized in points: the system makes it as many pixels larger as its display's
// density asks, at its creation and whenever it moves to a display of another density.
GLFWwindow* create_window() {
  request_opengl3_context();
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(INITIAL_WIDTH, INITIAL_HEIGHT, "Brimhold Launcher", nullptr, nullptr);
  if (window != nullptr) {
    limit_window_size(window, content_scale(window));
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
  }
  return window;
}

// The renderer's shaders and buffers. It makes a font texture with them, of the toolkit's
// default font while the atlas is still empty; the launcher uploads its own fonts itself.
void create_renderer_objects() {
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
}

// The fonts rasterised for `scale` and their glyphs uploaded.
void load_fonts_and_glyphs(ScreenResources& resources, float scale) {
  resources.glyphs.reset();
  resources.fonts = load_fonts(ImGui::GetIO(), scale);
  resources.glyphs = upload_font_atlas(*ImGui::GetIO().Fonts);
}

// After a move to a display of another density: new size limits, and the fonts rasterised anew.
void follow_content_scale(GLFWwindow* window, float scale, ScreenResources& resources) {
  limit_window_size(window, scale);
  load_fonts_and_glyphs(resources, scale);
}

// Each decoded picture uploaded; the decoded pixels go once they are in their texture.
std::optional<Texture> uploaded(const std::optional<DecodedImage>& image) {
  return image ? std::optional<Texture>(upload_texture(*image)) : std::nullopt;
}

ScreenResources load_resources(const WindowSetup& setup, float scale, DecodedPictures pictures) {
  ScreenResources resources;
  load_fonts_and_glyphs(resources, scale);
  // A header that cannot be decoded is drawn without its picture.
  resources.header = uploaded(std::exchange(pictures.header, std::nullopt));
  for (std::size_t i = 0; i < ICON_COUNT; ++i) {
    resources.icons[i] = uploaded(std::exchange(pictures.icons[i], std::nullopt));
  }
  resources.publisher_origin = setup.publisher_origin;
  resources.publisher_host = setup.publisher_host;
  resources.open_url = [](const std::string& url) { (void)platform::open_in_browser(url); };
  return resources;
}

// Sleeps until there is something to draw: input, a worker's wake-up, or the next busy tick.
void wait_for_next_frame(bool busy, int& settle_frames) {
  if (settle_frames > 0) {
    --settle_frames;
    glfwWaitEventsTimeout(1.0 / 60);
  } else if (busy) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(BUSY_REPAINT_INTERVAL).count());
  } else {
    // Idle: only input, a redraw the system asks for or a worker's news draws a frame. Wine
    // wakes an idle window several times a second with messages of its own that change nothing
    // on the screen; those go back to sleep.
    bool woke = false;
    do {
      glfwWaitEvents();
      woke = worker_woke.exchange(false);
    } while (!input_seen && !woke);
    // The news may change what the next frame lays out: it settles as after input.
    if (woke) {
      settle_frames = SETTLE_FRAMES;
    }
  }
  worker_woke = false;
  if (input_seen) {
    input_seen = false;
    settle_frames = SETTLE_FRAMES;
  }
}

void render_frame(GLFWwindow* window) {
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = to_vec4(BACKGROUND);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// The window from its creation until it closes; false when no window or rendering context could
// be made. Everything it made is released, in reverse order, when it returns.
bool run_window(WindowSetup& setup, PictureDecoding& pictures) {
  std::unique_ptr<GLFWwindow, WindowDeleter> window(create_window());
  if (!window) {
    return false;
  }
  install_input_callbacks(window.get());
  ToolkitSession toolkit;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  BackendSession backend(window.get());
  if (!backend.renderer) {
    return false;
  }
  create_renderer_objects();

  // The app creator: preferences, fonts, style, pictures, then the screen state.
  PreferencesChoice preferences = setup.load_preferences();
  float scale = content_scale(window.get());
  ScreenResources resources = load_resources(setup, scale, pictures.take());
  apply_launcher_style(ImGui::GetStyle());
  BackgroundOperations operations(std::move(setup.install), std::move(setup.save_preferences),
                                  wake_window);
  LauncherApp app(operations, std::move(preferences.install_directory),
                  std::move(preferences.error), preferences.download_limit_mib);
  if (app.install_directory()) {
    app.check();
  }
  std::optional<LauncherUpdateOperations> update_operations;
  std::optional<LauncherUpdateStatus> launcher_update;
  if (setup.launcher_update) {
    update_operations.emplace(std::move(setup.launcher_update), setup.launcher_installation,
                              wake_window);
    launcher_update.emplace(*update_operations);
    launcher_update->check();
    resources.launcher_update = &*launcher_update;
  }

  bool busy = true;
  int settle_frames = SETTLE_FRAMES;
  for (;;) {
    const auto frame_start = std::chrono::steady_clock::now();
    // The launcher update sees what the last frame's clicks started, before the game's state
    // takes in its messages (a check that ended at once is still seen).
    const bool new_launcher_started = launcher_update && launcher_update->frame_step(app);
    const FrameRequests requests = app.frame_step(std::exchange(close_requested, false));
    if (requests.cancel_close) {
      glfwSetWindowShouldClose(window.get(), GLFW_FALSE);
    }
    if (new_launcher_started) {
      // The new launcher has started: this one ends.
      glfwSetWindowShouldClose(window.get(), GLFW_TRUE);
    }
    if (requests.close_window) {
      glfwSetWindowShouldClose(window.get(), GLFW_TRUE);
    }
    if (glfwWindowShouldClose(window.get())) {
      break;
    }
    // A minimised window draws nothing, even while an operation runs: it sleeps until an event
    // comes (a worker's wake-up, the restore), and draws again once restored.
    if (glfwGetWindowAttrib(window.get(), GLFW_ICONIFIED) == GLFW_TRUE) {
      glfwWaitEvents();
      continue;
    }
    if (const float now = content_scale(window.get()); now != scale) {
      scale = now;
      follow_content_scale(window.get(), scale, resources);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    lay_out_in_points(io, scale);
    ImGui::NewFrame();
    draw_screen(app, resources);
    render_frame(window.get());
    if (setup.frame_done) {
      setup.frame_done(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - frame_start),
                       app);
    }
    busy = requests.repaint_soon || app.phase() != Phase::Idle ||
           (launcher_update && launcher_update->running());
    wait_for_next_frame(busy, settle_frames);
  }
  return true;
}

}  // namespace

int run_launcher_window(WindowSetup setup) {
  // The window runs for hours and holds little: what its start-up and each operation freed goes
  // back to the system.
  platform::keep_freed_memory_small();
  // The pictures are decoded while the window is made.
  PictureDecoding pictures;
  glfwSetErrorCallback(nullptr);
  GlfwSession glfw;
  if (!glfw.ok || !run_window(setup, pictures)) {
    return 1;
  }
  // The window is gone. Workers may still be running and may still wake the event loop, so GLFW
  // is not terminated under them: the process ends here.
  end_launcher_process(0);
}

}  // namespace brimhold::ui
