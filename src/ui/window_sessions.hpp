#pragma once

// GLFW, a window, Dear ImGui and its GLFW and OpenGL 3 backends, each released in reverse order
// on every path: what the launcher's window and the demo game's window both stand on.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace brimhold::ui {

// Asks the next window for an OpenGL 3.3 core context, the one the renderer backend draws with.
inline void request_opengl3_context() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

struct GlfwSession {
  GlfwSession() : ok(glfwInit() == GLFW_TRUE) {}
  ~GlfwSession() {
    if (ok) {
      glfwTerminate();
    }
  }
  bool ok;
};
struct WindowDeleter {
  void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
struct ToolkitSession {
  ToolkitSession() { ImGui::CreateContext(); }
  ~ToolkitSession() { ImGui::DestroyContext(); }
};
struct BackendSession {
  explicit BackendSession(GLFWwindow* window)
      : platform(ImGui_ImplGlfw_InitForOpenGL(window, true)),
        renderer(platform && ImGui_ImplOpenGL3_Init("#version 330 core")) {}
  ~BackendSession() {
    if (renderer) {
      ImGui_ImplOpenGL3_Shutdown();
    }
    if (platform) {
      ImGui_ImplGlfw_Shutdown();
    }
  }
  bool platform;
  bool renderer;
};

}  // namespace brimhold::ui
