// The peer of the window benchmark: a GLFW + Dear ImGui window driven the way the toolkit's
// examples drive one, polling for events and drawing every iteration with vsync on. It shows a
// few labels and a button, and logs its first frame like the launcher under test does.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>

#include "ui/process_start.hpp"

int main(int argc, char** argv) {
  if (!glfwInit()) {
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(900, 600, "Polling window", nullptr, nullptr);
  if (window == nullptr) {
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  std::FILE* log = argc > 1 ? std::fopen(argv[1], "w") : nullptr;
  bool first = true;
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("peer", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("INSTALLED   LATEST   GAME SIZE");
    ImGui::TextUnformatted("1.0.0       1.0.0    256.0 MiB");
    ImGui::TextUnformatted("Ready to play");
    ImGui::Button("Play", ImVec2(194, 46));
    ImGui::End();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.06f, 0.07f, 0.07f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (first && log != nullptr) {
      std::fprintf(log, "first-frame %lld\n",
                   brimhold::ui::testing::milliseconds_since_process_start());
      std::fflush(log);
      first = false;
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwTerminate();
  return 0;
}
