#pragma once
// X helpers of the in-headset view state tests, apart from the Qt side
// because the X headers define names Qt uses.

#include <vector>

namespace ViewTest {

// Keeps the GL driver loaded for the whole program (call once the private
// server is DISPLAY).
void KeepGLDriverLoaded();
// A rectangle of the screen as the server shows it, RGB rows from the top.
bool GrabScreen(int left, int top, int width, int height, std::vector<unsigned char>& rgb);

} // namespace ViewTest
