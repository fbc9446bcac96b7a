#pragma once
// Helpers of the in-headset view tests that need the X and GL headers,
// kept apart because those headers define names Qt and the tests use.

#include <string>

struct _XDisplay;
struct tavHmdDesc;

namespace ViewTest {

// A private Xvfb (1920 x 1080) becomes DISPLAY; false when none starts.
bool StartServer();
void StopServer();
// Puts a headset EDID with this product code on the server's output and
// returns the display id the runtime looks for.
std::string AttachHeadsetEdid(int productCode);
std::string DisplayIdFor(int productCode);

struct Pixel
{
    unsigned char R = 0, G = 0, B = 0, A = 0;
    // The measurement line's colour.
    bool IsLineGreen() const { return R == 0 && G == 255; }
};
// A pixel of the current GL context's back buffer, y counted from the top.
// The software driver's swap copies, so a presented frame stays readable
// there, as in the runtime's own renderer tests.
Pixel ReadBackPixel(int x, int yFromTop, int windowHeight);

// Buffer swaps made in this process since the last call (the test program
// stands in for the GL library's swap and passes each on), and how many of
// them went to a display other than the one current at the call.
struct Swaps
{
    int Count = 0;
    int OnOtherDisplay = 0;
};
Swaps TakeSwaps();

// The X connection the runtime's distortion renderer was configured with
// (the render device's own), or null without a renderer.
_XDisplay* RendererDisplay(const tavHmdDesc* hmd);

// Counts the runtime's questions for a drawable's visual between the two.
void StartCountingVisualQueries();
int StopCountingVisualQueries();

} // namespace ViewTest
