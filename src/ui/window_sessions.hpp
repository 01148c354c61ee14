#pragma once

// GLFW, a window, Dear ImGui and its GLFW and OpenGL 3 backends, each released in reverse order
// on every path: what the launcher's window and the demo game's window both stand on.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace brimhold::ui {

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
