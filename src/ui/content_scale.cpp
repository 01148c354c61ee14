#include "ui/content_scale.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>

namespace brimhold::ui {

float content_scale(GLFWwindow* window) {
  float x = 1;
  float y = 1;
  glfwGetWindowContentScale(window, &x, &y);
  return std::clamp(std::max(x, y), 1.0f, 4.0f);
}

void lay_out_in_points(ImGuiIO& io, float scale) {
  io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
  io.DisplayFramebufferScale =
      ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
  // Without a pointer over the window the position is -FLT_MAX on both axes, and stays so.
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) {
    io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
  }
}

}  // namespace brimhold::ui
