/*
 * Opens a fixed-size window and redraws one centred text until the window is asked to close. Setup
 * goes from the GLFW session to the window and its context, then the toolkit, the font and the
 * backends, each step relying on the ones before. A failed session, window or renderer ends the
 * function with false before the first frame.
 */
#include "version_window.hpp"

#include <memory>

#include "ui/content_scale.hpp"
#include "ui/window_sessions.hpp"

namespace {

using brimhold::ui::BackendSession;
using brimhold::ui::GlfwSession;
using brimhold::ui::ToolkitSession;
using brimhold::ui::WindowDeleter;

constexpr int WIDTH = 420;
constexpr int HEIGHT = 180;

// Draws one frame: the text large and centred, and how to end the game below it.
void draw(const std::string& text) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("game", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
  // The font scale is set before measuring, because the measured width depends on it and centring
  // needs the final width.
  const auto centred = [&](const char* line, float scale, float y) {
    ImGui::SetWindowFontScale(scale);
    const float width = ImGui::CalcTextSize(line).x;
    ImGui::SetCursorPos(ImVec2((viewport->Size.x - width) / 2, y));
    ImGui::TextUnformatted(line);
  };
  centred(text.c_str(), 2.5F, viewport->Size.y * 0.30F);
  centred("Close this window to end the game.", 1.0F, viewport->Size.y * 0.65F);
  ImGui::End();
}

}  // namespace

bool show_version_window(const std::string& text) {
  // The sessions and the window are locals, so they are destroyed in reverse order: backends,
  // toolkit, window, then GLFW, on the early returns too.
  const GlfwSession glfw;
  if (!glfw.ok) {
    return false;
  }
  brimhold::ui::request_opengl3_context();
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  const std::unique_ptr<GLFWwindow, WindowDeleter> window(
      glfwCreateWindow(WIDTH, HEIGHT, text.c_str(), nullptr, nullptr));
  if (!window) {
    return false;
  }
  glfwMakeContextCurrent(window.get());
  glfwSwapInterval(1);
  const ToolkitSession toolkit;
  // Keeps the toolkit from writing a settings file into the working directory.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  // The text is rasterised at the display's density and measured in points.
  const float scale = brimhold::ui::content_scale(window.get());
  ImFontConfig font;
  // At a scale of 2 the font is rasterised at 26 pixels and drawn at half size, so it still
  // measures 13 points.
  font.SizePixels = 13 * scale;
  ImGui::GetIO().Fonts->AddFontDefault(&font)->Scale = 1 / scale;
  const BackendSession backend(window.get());
  if (!backend.renderer) {
    return false;
  }
  while (glfwWindowShouldClose(window.get()) == 0) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    brimhold::ui::lay_out_in_points(ImGui::GetIO(), scale);
    ImGui::NewFrame();
    draw(text);
    ImGui::Render();
    int width = 0;
    int height = 0;
    // The viewport is in framebuffer pixels, which can differ from the window's own size on dense
    // displays.
    glfwGetFramebufferSize(window.get(), &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.06F, 0.07F, 0.07F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window.get());
    // Nothing moves on its own: redraw on input, or a few times a second.
    glfwWaitEventsTimeout(0.25);
  }
  return true;
}
