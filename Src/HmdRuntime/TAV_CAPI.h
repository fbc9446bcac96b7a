/*
 * Declares the runtime's C interface: plain records for HMD descriptions, per-eye views,
 * render-API setup, textures and distortion meshes, plus the extern "C" functions that act on
 * them. Several records come in a generic form and an OpenGL form that share the same header. A
 * union overlays the two, so a caller can fill the OpenGL fields and pass the generic pointer. The
 * distortion renderer reverses this by reinterpreting the generic pointer as the union and reading
 * its OGL member. Handles are pointers to a tavHmdDesc, obtained from tavHmd_Create or
 * tavHmd_CreateDebug and released with tavHmd_Destroy.
 */
#pragma once
// The HMD runtime's C-style interface: plain records and functions. tav_*
// calls act on the whole runtime, tavHmd_* calls on one HMD handle. Nothing
// here throws; a call on a null handle answers a fixed neutral value.

#include <stdint.h>
#include <stddef.h>

// ----------------------------------------------------------------- records

// Vectors, poses, tracking samples and frame timing.
#include "HmdRuntime/TAV_CAPI_Types.h"

// Integer pair, used by tavHmdDesc for the headset display's desktop position.
struct tavVector2i { int32_t x, y; };

// Tangents of the half angles, positive outwards.
struct tavFovTangents
{
    float Up;
    float Down;
    float Left;
    float Right;
};

// Per-eye view description. The distortion renderer reads Eye to choose the left or right mesh,
// and Fov to derive the mapping from the eye texture to its mesh.
struct tavEyeRenderDesc
{
    int32_t        Eye;          // 0 left, 1 right
    tavFovTangents Fov;
    tavRecti       Viewport;     // the eye's viewport in the distorted output
    tavVector2f    PixelsPerTan; // at the lens centre
    tavVector3f    EyeOffset;    // head to eye, used for eye poses
};

enum tavRenderAPIType
{
    tavRenderAPI_None   = 0,
    tavRenderAPI_OpenGL = 1,
    // Sizes the renderer's creator table, which has eight slots; only slot 1, OpenGL, holds a
    // creator.
    tavRenderAPI_Count  = 8
};

struct tavRenderAPIConfigHeader
{
    // Selects the creator slot and is stored as the renderer's RenderAPI; 0 (None) has no creator.
    int32_t  API; // tavRenderAPIType
    tavSizei BackBufferSize;
    int32_t  Multisample;
};

struct tavRenderAPIConfig
{
    tavRenderAPIConfigHeader Header;
    // Eight pointer-sized words of room for API-specific fields; tavGLConfigData places Disp and
    // Win here.
    uintptr_t                PlatformData[8];
};

struct _XDisplay;

// OpenGL form of tavRenderAPIConfig.
struct tavGLConfigData
{
    tavRenderAPIConfigHeader Header;
    struct _XDisplay*        Disp;
    unsigned long            Win;
};

// Fill OGL and pass &Config; the OpenGL renderer reads the same memory back through OGL.
union tavGLConfig
{
    tavRenderAPIConfig Config;
    tavGLConfigData    OGL;
};

struct tavTextureHeader
{
    int32_t  API; // tavRenderAPIType
    tavSizei TextureSize;
    // Region of the texture that holds the eye image; the renderer mirrors its y as TextureSize.h
    // - h - y, so a 512-high viewport at y 0 in a 1024-high texture becomes y 512.
    tavRecti RenderViewport;
};

struct tavTexture
{
    tavTextureHeader Header;
    // Room for API-specific fields; tavGLTextureData places TexId here.
    uintptr_t        PlatformData[8];
};

// OpenGL form of tavTexture.
struct tavGLTextureData
{
    tavTextureHeader Header;
    uint32_t         TexId;
};

union tavGLTexture
{
    tavTexture       Texture;
    tavGLTextureData OGL;
};

// One vertex of a distortion mesh: ten floats.
struct tavDistortionVertex
{
    // Corner position in normalised device coordinates; the renderer copies it to the vertex's
    // Pos.
    tavVector2f ScreenPosNDC;
    // Values in 0..1. The renderer packs TimewarpFraction into the colour alpha byte and Vignette
    // into the RGB bytes, each scaled by 255.99 and clamped.
    float       TimewarpFraction;
    float       Vignette;
    // One tangent pair per colour channel, so each channel samples the eye texture at its own
    // point.
    tavVector2f TanAngleRed;
    tavVector2f TanAngleGreen;
    tavVector2f TanAngleBlue;
};

struct tavDistortionMesh
{
    tavDistortionVertex* pVertexData;
    // Indices are 16-bit, so one mesh can address at most 65536 vertices.
    uint16_t*            pIndexData;
    uint32_t             VertexCount;
    // A count of indices, not triangles; the renderer draws IndexCount triangle-list indices.
    uint32_t             IndexCount;
};

struct tavHSWDisplayState
{
    bool   Displayed;
    double StartTime;
    double DismissibleTime;
};

typedef void (*tavLogCallback)(int level, const char* message);

enum tavInitFlags
{
    tavInit_Debug          = 0x1, // track allocations; initialise even without the service
    tavInit_ServerOptional = 0x2, // connect without blocking
    tavInit_RequestVersion = 0x4  // MinorVersionRequested is checked
};

struct tavInitParams
{
    // Bitwise OR of tavInitFlags values.
    uint32_t       InitFlags;
    uint32_t       MinorVersionRequested;
    tavLogCallback LogHandler;       // level 0 debug, 1 text, 2 error
    uint32_t       ServiceTimeoutMs; // 0 keeps 5000
};

// Public HMD type. The runtime produces 3, 6 and 9; 4, 7 and 8 are codes an
// application may also meet.
enum tavHmdType
{
    tavHmdType_None   = 0,
    tavHmdType_Zeph1  = 3,
    tavHmdType_ZephHD = 4,
    tavHmdType_Zeph2  = 6,
    tavHmdType_Other  = 9
};

enum tavHmdCaps
{
    tavHmdCap_Present         = 0x0001,
    tavHmdCap_DesktopDisplay  = 0x0008, // the headset's display is part of the desktop
    tavHmdCap_DebugDevice     = 0x0010,
    tavHmdCap_ServiceOption1  = 0x0040, // only the service acts on it
    tavHmdCap_ServiceOption2  = 0x0080, // only the service acts on it
    tavHmdCap_Zeph2LatencyTest = 0x0200,
    tavHmdCap_NoVSync         = 0x1000,
    tavHmdCap_ServiceOption3  = 0x2000, // only the service acts on it
    // OR of ServiceOption1 (0x40), ServiceOption2 (0x80), Zeph2LatencyTest (0x200), NoVSync
    // (0x1000) and ServiceOption3 (0x2000): 0x32C0.
    tavHmdCap_SettableMask    = 0x32C0,
    // The settable mask without NoVSync: 0x32C0 - 0x1000 = 0x22C0.
    tavHmdCap_ServiceMask     = 0x22C0
};

enum tavTrackingCaps
{
    tavTrackingCap_Orientation   = 0x0010,
    tavTrackingCap_YawCorrection = 0x0020,
    tavTrackingCap_Position      = 0x0040
};

enum tavDistortionCaps
{
    tavDistortionCap_Timewarp       = 0x00002,
    tavDistortionCap_Vignette       = 0x00008,
    tavDistortionCap_NoStateRestore = 0x00010,
    tavDistortionCap_NoVFlip        = 0x00020,
    // In the renderer this enables the sRGB framebuffer, makes overdrive textures sRGB, selects
    // the gamma quad shaders and raises vignette values to about the 2.1 power.
    tavDistortionCap_Srgb           = 0x00040,
    // The renderer skips overdrive in any frame in which tavHmdCap_NoVSync is enabled.
    tavDistortionCap_Overdrive      = 0x00080,
    // With Timewarp set and NoWaits clear, EndFrame first times distortion passes, then, once
    // enough times are collected, waits for the timewarp point before distorting.
    tavDistortionCap_TimedStart     = 0x01000,
    // Also stops the glFinish after a swap to the headset display.
    tavDistortionCap_NoWaits        = 0x10000
};

enum tavEyeType
{
    tavEye_Left  = 0,
    tavEye_Right = 1,
    tavEye_Count = 2
};

// Empty base of the HMD state; a description's first word points to it.
struct tavHmdStruct {};

struct tavHmdDesc
{
    // Points at the runtime's state for this HMD; an application treats it as opaque.
    tavHmdStruct*  State;
    int32_t        Type; // tavHmdType
    const char*    ProductText;
    const char*    Maker;
    int16_t        UsbVendorId;
    int16_t        UsbProductId;
    // Fixed 24-character buffer.
    char           SerialText[24];
    int16_t        FirmwareVersionMajor;
    int16_t        FirmwareVersionMinor;
    float          TrackerHFov;  // radians
    float          TrackerVFov;
    float          TrackerNearZ; // metres
    float          TrackerFarZ;
    // What the device can do; the enabled subset is read and written through tavHmd_GetEnabledCaps
    // and tavHmd_SetEnabledCaps.
    uint32_t       OfferedHmdCaps;
    uint32_t       OfferedTrackingCaps;
    uint32_t       OfferedDistortionCaps;
    tavFovTangents RecommendedFov[2];
    tavFovTangents MaximumFov[2];
    // Two tavEyeType values giving the order of the eyes.
    int32_t        EyeOrder[2];
    tavSizei       ResolutionPixels;
    tavVector2i    DesktopPosition;
    const char*    DisplayName;
    int32_t        DisplayNumber;
};

// Handles point to a read-only description; every tavHmd_* call takes one.
typedef const tavHmdDesc* tavHmd;

// The OpenGL renderer calls this after drawing both eyes and before the latency pixel and swap,
// always with a null userData.
typedef void (*tavPostDistortionCallback)(void* userData);

// --------------------------------------------------------------- functions

extern "C" {

bool        tav_Initialize(const tavInitParams* params);
void        tav_Shutdown();
const char* tav_GetVersionString();
double      tav_GetTimeInSeconds();
double      tav_WaitUntilTime(double absTime);
int         tav_TraceMessage(int level, const char* message);
bool        tav_InitializeDisplayLayer();
bool        tav_InitializeDisplayLayerForVersion(int version);

int         tavHmd_Detect();
tavHmd      tavHmd_Create(int index);
tavHmd      tavHmd_CreateDebug(int type);
void        tavHmd_Destroy(tavHmd hmd);
const char* tavHmd_GetLastError(tavHmd hmd);
int         tavHmd_ReservedA();
int         tavHmd_ReservedB();

uint32_t tavHmd_GetEnabledCaps(tavHmd hmd);
void     tavHmd_SetEnabledCaps(tavHmd hmd, uint32_t caps);
// Both arguments are tavTrackingCaps bit sets.
bool     tavHmd_ConfigureTracking(tavHmd hmd, uint32_t supportedCaps, uint32_t requiredCaps);
void     tavHmd_RecenterPose(tavHmd hmd);
tavTrackingState tavHmd_GetTrackingState(tavHmd hmd, double absTime);

bool     tavHmd_AttachToWindow(tavHmd hmd, void* window, const tavRecti* destMirrorRect,
                               const tavRecti* sourceRenderTargetRect);
// Takes one eye's field of view and a pixel-density factor.
tavSizei tavHmd_GetFovTextureSize(tavHmd hmd, int eye, tavFovTangents fov,
                                  float pixelsPerDisplayPixel);
// Takes two eye fields of view and writes one tavEyeRenderDesc per eye into eyeRenderDescOut.
bool     tavHmd_ConfigureRendering(tavHmd hmd, const tavRenderAPIConfig* apiConfig,
                                   uint32_t distortionCaps, const tavFovTangents eyeFov[2],
                                   tavEyeRenderDesc eyeRenderDescOut[2]);
void     tavHmd_RegisterPostDistortionCallback(tavHmd hmd, tavPostDistortionCallback callback);

tavFrameTiming tavHmd_GetFrameTiming(tavHmd hmd, uint32_t frameIndex);
tavFrameTiming tavHmd_BeginFrameTiming(tavHmd hmd, uint32_t frameIndex);
tavFrameTiming tavHmd_BeginFrame(tavHmd hmd, uint32_t frameIndex);
void     tavHmd_EndFrameTiming(tavHmd hmd);
void     tavHmd_ResetFrameTiming(tavHmd hmd, uint32_t frameIndex);
// Takes one pose and one texture per eye, indexed by tavEyeType.
void     tavHmd_EndFrame(tavHmd hmd, const tavPosef renderPose[2], const tavTexture eyeTexture[2]);
void     tavHmd_GetEyePoses(tavHmd hmd, uint32_t frameIndex, const tavVector3f eyeOffset[2],
                            tavPosef outEyePoses[2], tavTrackingState* outTrackingState);
tavPosef tavHmd_GetHmdPosePerEye(tavHmd hmd, int eye);
void     tavHmd_AddDistortionTimeMeasurement(tavHmd hmd, double distortionTimeSeconds);
tavEyeRenderDesc tavHmd_GetRenderDesc(tavHmd hmd, int eye, tavFovTangents fov);

bool     tavHmd_CreateDistortionMeshDebug(tavHmd hmd, int eye, uint32_t distortionCaps,
                                          tavFovTangents fov, tavDistortionMesh* meshData,
                                          float eyeReliefOverride);
bool     tavHmd_CreateDistortionMesh(tavHmd hmd, int eye, uint32_t distortionCaps,
                                     tavFovTangents fov, tavDistortionMesh* meshData);
// Releases the arrays of a mesh created by the calls above.
void     tavHmd_DestroyDistortionMesh(tavDistortionMesh* meshData);
void     tavHmd_GetRenderScaleAndOffset(tavFovTangents fov, tavSizei textureSize,
                                        tavRecti renderViewport, tavVector2f uvScaleOffsetOut[2]);

bool        tavHmd_GetLatencyTestDrawColor(tavHmd hmd, uint8_t rgbColorOut[3]);
bool        tavHmd_ProcessLatencyTest(tavHmd hmd, uint8_t rgbColorOut[3]);
const char* tavHmd_GetLatencyTestResult(tavHmd hmd);
bool        tavHmd_GetZeph2LatencyDrawColor(tavHmd hmd, uint8_t rgbColorOut[3]);
double      tavHmd_GetZeph2LatencyResult(tavHmd hmd);

void     tavHmd_GetHSWDisplayState(tavHmd hmd, tavHSWDisplayState* hasWarningState);
bool     tavHmd_DismissHSWDisplay(tavHmd hmd);

void     tavHmd_GetEyeRotationMatrices(tavHmd hmd, int eye, tavPosef renderPose,
                                       tavMatrix4f twmOut[2]);
void     tavHmd_GetEyeRotationMatricesDebug(tavHmd hmd, int eye, tavPosef renderPose,
                                            tavQuatf debugRotation, double debugTimeOffsetSeconds,
                                            tavMatrix4f twmOut[2]);

// Each getter takes a default value for properties it cannot read.
bool        tavHmd_GetBool(tavHmd hmd, const char* propertyName, bool defaultVal);
bool        tavHmd_SetBool(tavHmd hmd, const char* propertyName, bool value);
int         tavHmd_GetInt(tavHmd hmd, const char* propertyName, int defaultVal);
bool        tavHmd_SetInt(tavHmd hmd, const char* propertyName, int value);
float       tavHmd_GetFloat(tavHmd hmd, const char* propertyName, float defaultVal);
bool        tavHmd_SetFloat(tavHmd hmd, const char* propertyName, float value);
unsigned    tavHmd_GetFloatArray(tavHmd hmd, const char* propertyName, float values[],
                                 unsigned arraySize);
bool        tavHmd_SetFloatArray(tavHmd hmd, const char* propertyName, float values[],
                                 unsigned arraySize);
const char* tavHmd_GetString(tavHmd hmd, const char* propertyName, const char* defaultVal);
bool        tavHmd_SetString(tavHmd hmd, const char* propertyName, const char* value);

enum tavProjectionModifier
{
    tavProjection_RightHanded   = 0x01,
    tavProjection_FarLessThanNear = 0x02, // reversed depth
    tavProjection_FarClipAtInfinity = 0x04, // with reversed depth only
    tavProjection_ClipRangeOpenGL = 0x08  // z from -1 to 1
};

// projectionModFlags is a bitwise OR of tavProjectionModifier values.
tavMatrix4f tavMatrix4f_Projection(tavFovTangents fov, float znear, float zfar,
                                   uint32_t projectionModFlags);
tavMatrix4f tavMatrix4f_OrthoSubProjection(tavMatrix4f projection, tavVector2f orthoScale,
                                           float orthoDistance, float eyeOffsetX);

} // extern "C"
