/*
 * Declares GLLoaderContext, a record holding one function pointer for each OpenGL and GLX entry
 * point in the X-macro lists, together with the GL and GLX version numbers and one bool per
 * recognised extension. Each list line gives a pointer's type and name once, and the class expands
 * the lists into member declarations, so the lists alone decide which members exist. Init, with a
 * GL context current, fills the pointers through a name lookup and fills the version fields and
 * flags. The public Load and Parse methods expose those pieces separately. A static current
 * pointer, set by the first constructed context or by SetCurrent and falling back to the runtime's
 * default context, is what callers reach through GetCurrent.
 */
#pragma once
// The record of OpenGL and GLX entry points fetched at run time. Only GL 1.1
// and a handful of GLX calls are linked directly; everything newer is called
// through the current loader context, e.g. GLLoaderContext::GetCurrent()->glBindBuffer.

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

namespace TAV {

// The headers carry no type for this old swap hint; it takes a rectangle.
// The GL 1.3 calls that gl.h declares without a pointer type take decltype of the prototype.
typedef void (*PFNGLADDSWAPHINTRECTWINPROC)(GLint x, GLint y, GLsizei width, GLsizei height);

// Lookup order matters only for the framebuffer fallback, which runs
// between the two GL lists.
#define TAV_GL_ENTRY_POINTS_A(X) \
  X(PFNGLCOPYTEXSUBIMAGE3DPROC, glCopyTexSubImage3D) \
  X(PFNGLDRAWRANGEELEMENTSPROC, glDrawRangeElements) \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D) \
  X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D) \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture) \
  X(decltype(&::glClientActiveTexture), glClientActiveTexture) \
  X(PFNGLCOMPRESSEDTEXIMAGE1DPROC, glCompressedTexImage1D) \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D) \
  X(PFNGLCOMPRESSEDTEXIMAGE3DPROC, glCompressedTexImage3D) \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE1DPROC, glCompressedTexSubImage1D) \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D) \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC, glCompressedTexSubImage3D) \
  X(PFNGLGETCOMPRESSEDTEXIMAGEPROC, glGetCompressedTexImage) \
  X(decltype(&::glLoadTransposeMatrixd), glLoadTransposeMatrixd) \
  X(decltype(&::glLoadTransposeMatrixf), glLoadTransposeMatrixf) \
  X(decltype(&::glMultTransposeMatrixd), glMultTransposeMatrixd) \
  X(decltype(&::glMultTransposeMatrixf), glMultTransposeMatrixf) \
  X(decltype(&::glMultiTexCoord1d), glMultiTexCoord1d) \
  X(decltype(&::glMultiTexCoord1dv), glMultiTexCoord1dv) \
  X(decltype(&::glMultiTexCoord1f), glMultiTexCoord1f) \
  X(decltype(&::glMultiTexCoord1fv), glMultiTexCoord1fv) \
  X(decltype(&::glMultiTexCoord1i), glMultiTexCoord1i) \
  X(decltype(&::glMultiTexCoord1iv), glMultiTexCoord1iv) \
  X(decltype(&::glMultiTexCoord1s), glMultiTexCoord1s) \
  X(decltype(&::glMultiTexCoord1sv), glMultiTexCoord1sv) \
  X(decltype(&::glMultiTexCoord2d), glMultiTexCoord2d) \
  X(decltype(&::glMultiTexCoord2dv), glMultiTexCoord2dv) \
  X(decltype(&::glMultiTexCoord2f), glMultiTexCoord2f) \
  X(decltype(&::glMultiTexCoord2fv), glMultiTexCoord2fv) \
  X(decltype(&::glMultiTexCoord2i), glMultiTexCoord2i) \
  X(decltype(&::glMultiTexCoord2iv), glMultiTexCoord2iv) \
  X(decltype(&::glMultiTexCoord2s), glMultiTexCoord2s) \
  X(decltype(&::glMultiTexCoord2sv), glMultiTexCoord2sv) \
  X(decltype(&::glMultiTexCoord3d), glMultiTexCoord3d) \
  X(decltype(&::glMultiTexCoord3dv), glMultiTexCoord3dv) \
  X(decltype(&::glMultiTexCoord3f), glMultiTexCoord3f) \
  X(decltype(&::glMultiTexCoord3fv), glMultiTexCoord3fv) \
  X(decltype(&::glMultiTexCoord3i), glMultiTexCoord3i) \
  X(decltype(&::glMultiTexCoord3iv), glMultiTexCoord3iv) \
  X(decltype(&::glMultiTexCoord3s), glMultiTexCoord3s) \
  X(decltype(&::glMultiTexCoord3sv), glMultiTexCoord3sv) \
  X(decltype(&::glMultiTexCoord4d), glMultiTexCoord4d) \
  X(decltype(&::glMultiTexCoord4dv), glMultiTexCoord4dv) \
  X(decltype(&::glMultiTexCoord4f), glMultiTexCoord4f) \
  X(decltype(&::glMultiTexCoord4fv), glMultiTexCoord4fv) \
  X(decltype(&::glMultiTexCoord4i), glMultiTexCoord4i) \
  X(decltype(&::glMultiTexCoord4iv), glMultiTexCoord4iv) \
  X(decltype(&::glMultiTexCoord4s), glMultiTexCoord4s) \
  X(decltype(&::glMultiTexCoord4sv), glMultiTexCoord4sv) \
  X(PFNGLSAMPLECOVERAGEPROC, glSampleCoverage) \
  X(PFNGLBLENDCOLORPROC, glBlendColor) \
  X(PFNGLBLENDEQUATIONPROC, glBlendEquation) \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate) \
  X(PFNGLFOGCOORDPOINTERPROC, glFogCoordPointer) \
  X(PFNGLFOGCOORDDPROC, glFogCoordd) \
  X(PFNGLFOGCOORDDVPROC, glFogCoorddv) \
  X(PFNGLFOGCOORDFPROC, glFogCoordf) \
  X(PFNGLFOGCOORDFVPROC, glFogCoordfv) \
  X(PFNGLMULTIDRAWARRAYSPROC, glMultiDrawArrays) \
  X(PFNGLMULTIDRAWELEMENTSPROC, glMultiDrawElements) \
  X(PFNGLPOINTPARAMETERFPROC, glPointParameterf) \
  X(PFNGLPOINTPARAMETERFVPROC, glPointParameterfv) \
  X(PFNGLPOINTPARAMETERIPROC, glPointParameteri) \
  X(PFNGLPOINTPARAMETERIVPROC, glPointParameteriv) \
  X(PFNGLSECONDARYCOLOR3BPROC, glSecondaryColor3b) \
  X(PFNGLSECONDARYCOLOR3BVPROC, glSecondaryColor3bv) \
  X(PFNGLSECONDARYCOLOR3DPROC, glSecondaryColor3d) \
  X(PFNGLSECONDARYCOLOR3DVPROC, glSecondaryColor3dv) \
  X(PFNGLSECONDARYCOLOR3FPROC, glSecondaryColor3f) \
  X(PFNGLSECONDARYCOLOR3FVPROC, glSecondaryColor3fv) \
  X(PFNGLSECONDARYCOLOR3IPROC, glSecondaryColor3i) \
  X(PFNGLSECONDARYCOLOR3IVPROC, glSecondaryColor3iv) \
  X(PFNGLSECONDARYCOLOR3SPROC, glSecondaryColor3s) \
  X(PFNGLSECONDARYCOLOR3SVPROC, glSecondaryColor3sv) \
  X(PFNGLSECONDARYCOLOR3UBPROC, glSecondaryColor3ub) \
  X(PFNGLSECONDARYCOLOR3UBVPROC, glSecondaryColor3ubv) \
  X(PFNGLSECONDARYCOLOR3UIPROC, glSecondaryColor3ui) \
  X(PFNGLSECONDARYCOLOR3UIVPROC, glSecondaryColor3uiv) \
  X(PFNGLSECONDARYCOLOR3USPROC, glSecondaryColor3us) \
  X(PFNGLSECONDARYCOLOR3USVPROC, glSecondaryColor3usv) \
  X(PFNGLSECONDARYCOLORPOINTERPROC, glSecondaryColorPointer) \
  X(PFNGLWINDOWPOS2DPROC, glWindowPos2d) \
  X(PFNGLWINDOWPOS2DVPROC, glWindowPos2dv) \
  X(PFNGLWINDOWPOS2FPROC, glWindowPos2f) \
  X(PFNGLWINDOWPOS2FVPROC, glWindowPos2fv) \
  X(PFNGLWINDOWPOS2IPROC, glWindowPos2i) \
  X(PFNGLWINDOWPOS2IVPROC, glWindowPos2iv) \
  X(PFNGLWINDOWPOS2SPROC, glWindowPos2s) \
  X(PFNGLWINDOWPOS2SVPROC, glWindowPos2sv) \
  X(PFNGLWINDOWPOS3DPROC, glWindowPos3d) \
  X(PFNGLWINDOWPOS3DVPROC, glWindowPos3dv) \
  X(PFNGLWINDOWPOS3FPROC, glWindowPos3f) \
  X(PFNGLWINDOWPOS3FVPROC, glWindowPos3fv) \
  X(PFNGLWINDOWPOS3IPROC, glWindowPos3i) \
  X(PFNGLWINDOWPOS3IVPROC, glWindowPos3iv) \
  X(PFNGLWINDOWPOS3SPROC, glWindowPos3s) \
  X(PFNGLWINDOWPOS3SVPROC, glWindowPos3sv) \
  X(PFNGLBEGINQUERYPROC, glBeginQuery) \
  X(PFNGLBINDBUFFERPROC, glBindBuffer) \
  X(PFNGLBUFFERDATAPROC, glBufferData) \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData) \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers) \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries) \
  X(PFNGLENDQUERYPROC, glEndQuery) \
  X(PFNGLGENBUFFERSPROC, glGenBuffers) \
  X(PFNGLGENQUERIESPROC, glGenQueries) \
  X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv) \
  X(PFNGLGETBUFFERPOINTERVPROC, glGetBufferPointerv) \
  X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData) \
  X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv) \
  X(PFNGLGETQUERYOBJECTUIVPROC, glGetQueryObjectuiv) \
  X(PFNGLGETQUERYIVPROC, glGetQueryiv) \
  X(PFNGLISBUFFERPROC, glIsBuffer) \
  X(PFNGLISQUERYPROC, glIsQuery) \
  X(PFNGLMAPBUFFERPROC, glMapBuffer) \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer) \
  X(PFNGLATTACHSHADERPROC, glAttachShader) \
  X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation) \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate) \
  X(PFNGLCOMPILESHADERPROC, glCompileShader) \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram) \
  X(PFNGLCREATESHADERPROC, glCreateShader) \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram) \
  X(PFNGLDELETESHADERPROC, glDeleteShader) \
  X(PFNGLDETACHSHADERPROC, glDetachShader) \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray) \
  X(PFNGLDRAWBUFFERSPROC, glDrawBuffers) \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
  X(PFNGLGETACTIVEATTRIBPROC, glGetActiveAttrib) \
  X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform) \
  X(PFNGLGETATTACHEDSHADERSPROC, glGetAttachedShaders) \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation) \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog) \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv) \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog) \
  X(PFNGLGETSHADERSOURCEPROC, glGetShaderSource) \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv) \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation) \
  X(PFNGLGETUNIFORMFVPROC, glGetUniformfv) \
  X(PFNGLGETUNIFORMIVPROC, glGetUniformiv) \
  X(PFNGLGETVERTEXATTRIBPOINTERVPROC, glGetVertexAttribPointerv) \
  X(PFNGLGETVERTEXATTRIBDVPROC, glGetVertexAttribdv) \
  X(PFNGLGETVERTEXATTRIBFVPROC, glGetVertexAttribfv) \
  X(PFNGLGETVERTEXATTRIBIVPROC, glGetVertexAttribiv) \
  X(PFNGLISPROGRAMPROC, glIsProgram) \
  X(PFNGLISSHADERPROC, glIsShader) \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram) \
  X(PFNGLSHADERSOURCEPROC, glShaderSource) \
  X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate) \
  X(PFNGLSTENCILMASKSEPARATEPROC, glStencilMaskSeparate) \
  X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate) \
  X(PFNGLUNIFORM1FPROC, glUniform1f) \
  X(PFNGLUNIFORM1FVPROC, glUniform1fv) \
  X(PFNGLUNIFORM1IPROC, glUniform1i) \
  X(PFNGLUNIFORM1IVPROC, glUniform1iv) \
  X(PFNGLUNIFORM2FPROC, glUniform2f) \
  X(PFNGLUNIFORM2FVPROC, glUniform2fv) \
  X(PFNGLUNIFORM2IPROC, glUniform2i) \
  X(PFNGLUNIFORM2IVPROC, glUniform2iv) \
  X(PFNGLUNIFORM3FPROC, glUniform3f) \
  X(PFNGLUNIFORM3FVPROC, glUniform3fv) \
  X(PFNGLUNIFORM3IPROC, glUniform3i) \
  X(PFNGLUNIFORM3IVPROC, glUniform3iv) \
  X(PFNGLUNIFORM4FPROC, glUniform4f) \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv) \
  X(PFNGLUNIFORM4IPROC, glUniform4i) \
  X(PFNGLUNIFORM4IVPROC, glUniform4iv) \
  X(PFNGLUNIFORMMATRIX2FVPROC, glUniformMatrix2fv) \
  X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv) \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv) \
  X(PFNGLUSEPROGRAMPROC, glUseProgram) \
  X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram) \
  X(PFNGLVERTEXATTRIB1DPROC, glVertexAttrib1d) \
  X(PFNGLVERTEXATTRIB1DVPROC, glVertexAttrib1dv) \
  X(PFNGLVERTEXATTRIB1FPROC, glVertexAttrib1f) \
  X(PFNGLVERTEXATTRIB1FVPROC, glVertexAttrib1fv) \
  X(PFNGLVERTEXATTRIB1SPROC, glVertexAttrib1s) \
  X(PFNGLVERTEXATTRIB1SVPROC, glVertexAttrib1sv) \
  X(PFNGLVERTEXATTRIB2DPROC, glVertexAttrib2d) \
  X(PFNGLVERTEXATTRIB2DVPROC, glVertexAttrib2dv) \
  X(PFNGLVERTEXATTRIB2FPROC, glVertexAttrib2f) \
  X(PFNGLVERTEXATTRIB2FVPROC, glVertexAttrib2fv) \
  X(PFNGLVERTEXATTRIB2SPROC, glVertexAttrib2s) \
  X(PFNGLVERTEXATTRIB2SVPROC, glVertexAttrib2sv) \
  X(PFNGLVERTEXATTRIB3DPROC, glVertexAttrib3d) \
  X(PFNGLVERTEXATTRIB3DVPROC, glVertexAttrib3dv) \
  X(PFNGLVERTEXATTRIB3FPROC, glVertexAttrib3f) \
  X(PFNGLVERTEXATTRIB3FVPROC, glVertexAttrib3fv) \
  X(PFNGLVERTEXATTRIB3SPROC, glVertexAttrib3s) \
  X(PFNGLVERTEXATTRIB3SVPROC, glVertexAttrib3sv) \
  X(PFNGLVERTEXATTRIB4NBVPROC, glVertexAttrib4Nbv) \
  X(PFNGLVERTEXATTRIB4NIVPROC, glVertexAttrib4Niv) \
  X(PFNGLVERTEXATTRIB4NSVPROC, glVertexAttrib4Nsv) \
  X(PFNGLVERTEXATTRIB4NUBPROC, glVertexAttrib4Nub) \
  X(PFNGLVERTEXATTRIB4NUBVPROC, glVertexAttrib4Nubv) \
  X(PFNGLVERTEXATTRIB4NUIVPROC, glVertexAttrib4Nuiv) \
  X(PFNGLVERTEXATTRIB4NUSVPROC, glVertexAttrib4Nusv) \
  X(PFNGLVERTEXATTRIB4BVPROC, glVertexAttrib4bv) \
  X(PFNGLVERTEXATTRIB4DPROC, glVertexAttrib4d) \
  X(PFNGLVERTEXATTRIB4DVPROC, glVertexAttrib4dv) \
  X(PFNGLVERTEXATTRIB4FPROC, glVertexAttrib4f) \
  X(PFNGLVERTEXATTRIB4FVPROC, glVertexAttrib4fv) \
  X(PFNGLVERTEXATTRIB4IVPROC, glVertexAttrib4iv) \
  X(PFNGLVERTEXATTRIB4SPROC, glVertexAttrib4s) \
  X(PFNGLVERTEXATTRIB4SVPROC, glVertexAttrib4sv) \
  X(PFNGLVERTEXATTRIB4UBVPROC, glVertexAttrib4ubv) \
  X(PFNGLVERTEXATTRIB4UIVPROC, glVertexAttrib4uiv) \
  X(PFNGLVERTEXATTRIB4USVPROC, glVertexAttrib4usv) \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer) \
  X(PFNGLUNIFORMMATRIX2X3FVPROC, glUniformMatrix2x3fv) \
  X(PFNGLUNIFORMMATRIX2X4FVPROC, glUniformMatrix2x4fv) \
  X(PFNGLUNIFORMMATRIX3X2FVPROC, glUniformMatrix3x2fv) \
  X(PFNGLUNIFORMMATRIX3X4FVPROC, glUniformMatrix3x4fv) \
  X(PFNGLUNIFORMMATRIX4X2FVPROC, glUniformMatrix4x2fv) \
  X(PFNGLUNIFORMMATRIX4X3FVPROC, glUniformMatrix4x3fv) \
  X(PFNGLBEGINCONDITIONALRENDERPROC, glBeginConditionalRender) \
  X(PFNGLBEGINTRANSFORMFEEDBACKPROC, glBeginTransformFeedback) \
  X(PFNGLBINDFRAGDATALOCATIONPROC, glBindFragDataLocation) \
  X(PFNGLCLAMPCOLORPROC, glClampColor) \
  X(PFNGLCLEARBUFFERFIPROC, glClearBufferfi) \
  X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv) \
  X(PFNGLCLEARBUFFERIVPROC, glClearBufferiv) \
  X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv) \
  X(PFNGLCOLORMASKIPROC, glColorMaski) \
  X(PFNGLDISABLEIPROC, glDisablei) \
  X(PFNGLENABLEIPROC, glEnablei) \
  X(PFNGLENDCONDITIONALRENDERPROC, glEndConditionalRender) \
  X(PFNGLENDTRANSFORMFEEDBACKPROC, glEndTransformFeedback) \
  X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange) \
  X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase) \
  X(PFNGLGETBOOLEANI_VPROC, glGetBooleani_v) \
  X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v) \
  X(PFNGLGETFRAGDATALOCATIONPROC, glGetFragDataLocation) \
  X(PFNGLGETSTRINGIPROC, glGetStringi) \
  X(PFNGLGETTEXPARAMETERIIVPROC, glGetTexParameterIiv) \
  X(PFNGLGETTEXPARAMETERIUIVPROC, glGetTexParameterIuiv) \
  X(PFNGLGETTRANSFORMFEEDBACKVARYINGPROC, glGetTransformFeedbackVarying) \
  X(PFNGLGETUNIFORMUIVPROC, glGetUniformuiv) \
  X(PFNGLGETVERTEXATTRIBIIVPROC, glGetVertexAttribIiv) \
  X(PFNGLGETVERTEXATTRIBIUIVPROC, glGetVertexAttribIuiv) \
  X(PFNGLISENABLEDIPROC, glIsEnabledi) \
  X(PFNGLTEXPARAMETERIIVPROC, glTexParameterIiv) \
  X(PFNGLTEXPARAMETERIUIVPROC, glTexParameterIuiv) \
  X(PFNGLTRANSFORMFEEDBACKVARYINGSPROC, glTransformFeedbackVaryings) \
  X(PFNGLUNIFORM1UIPROC, glUniform1ui) \
  X(PFNGLUNIFORM1UIVPROC, glUniform1uiv) \
  X(PFNGLUNIFORM2UIPROC, glUniform2ui) \
  X(PFNGLUNIFORM2UIVPROC, glUniform2uiv) \
  X(PFNGLUNIFORM3UIPROC, glUniform3ui) \
  X(PFNGLUNIFORM3UIVPROC, glUniform3uiv) \
  X(PFNGLUNIFORM4UIPROC, glUniform4ui) \
  X(PFNGLUNIFORM4UIVPROC, glUniform4uiv) \
  X(PFNGLVERTEXATTRIBI1IPROC, glVertexAttribI1i) \
  X(PFNGLVERTEXATTRIBI1IVPROC, glVertexAttribI1iv) \
  X(PFNGLVERTEXATTRIBI1UIPROC, glVertexAttribI1ui) \
  X(PFNGLVERTEXATTRIBI1UIVPROC, glVertexAttribI1uiv) \
  X(PFNGLVERTEXATTRIBI2IPROC, glVertexAttribI2i) \
  X(PFNGLVERTEXATTRIBI2IVPROC, glVertexAttribI2iv) \
  X(PFNGLVERTEXATTRIBI2UIPROC, glVertexAttribI2ui) \
  X(PFNGLVERTEXATTRIBI2UIVPROC, glVertexAttribI2uiv) \
  X(PFNGLVERTEXATTRIBI3IPROC, glVertexAttribI3i) \
  X(PFNGLVERTEXATTRIBI3IVPROC, glVertexAttribI3iv) \
  X(PFNGLVERTEXATTRIBI3UIPROC, glVertexAttribI3ui) \
  X(PFNGLVERTEXATTRIBI3UIVPROC, glVertexAttribI3uiv) \
  X(PFNGLVERTEXATTRIBI4BVPROC, glVertexAttribI4bv) \
  X(PFNGLVERTEXATTRIBI4IPROC, glVertexAttribI4i) \
  X(PFNGLVERTEXATTRIBI4IVPROC, glVertexAttribI4iv) \
  X(PFNGLVERTEXATTRIBI4SVPROC, glVertexAttribI4sv) \
  X(PFNGLVERTEXATTRIBI4UBVPROC, glVertexAttribI4ubv) \
  X(PFNGLVERTEXATTRIBI4UIPROC, glVertexAttribI4ui) \
  X(PFNGLVERTEXATTRIBI4UIVPROC, glVertexAttribI4uiv) \
  X(PFNGLVERTEXATTRIBI4USVPROC, glVertexAttribI4usv) \
  X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer) \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced) \
  X(PFNGLDRAWELEMENTSINSTANCEDPROC, glDrawElementsInstanced) \
  X(PFNGLPRIMITIVERESTARTINDEXPROC, glPrimitiveRestartIndex) \
  X(PFNGLTEXBUFFERPROC, glTexBuffer) \
  X(PFNGLFRAMEBUFFERTEXTUREPROC, glFramebufferTexture) \
  X(PFNGLGETBUFFERPARAMETERI64VPROC, glGetBufferParameteri64v) \
  X(PFNGLGETINTEGER64I_VPROC, glGetInteger64i_v) \
  X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor) \
  X(PFNGLBLENDEQUATIONSEPARATEIPROC, glBlendEquationSeparatei) \
  X(PFNGLBLENDEQUATIONIPROC, glBlendEquationi) \
  X(PFNGLBLENDFUNCSEPARATEIPROC, glBlendFuncSeparatei) \
  X(PFNGLBLENDFUNCIPROC, glBlendFunci) \
  X(PFNGLMINSAMPLESHADINGPROC, glMinSampleShading) \
  X(PFNGLDEBUGMESSAGECALLBACKAMDPROC, glDebugMessageCallbackAMD) \
  X(PFNGLDEBUGMESSAGEENABLEAMDPROC, glDebugMessageEnableAMD) \
  X(PFNGLDEBUGMESSAGEINSERTAMDPROC, glDebugMessageInsertAMD) \
  X(PFNGLGETDEBUGMESSAGELOGAMDPROC, glGetDebugMessageLogAMD) \
  X(PFNGLCOPYBUFFERSUBDATAPROC, glCopyBufferSubData) \
  X(PFNGLDEBUGMESSAGECALLBACKARBPROC, glDebugMessageCallbackARB) \
  X(PFNGLDEBUGMESSAGECONTROLARBPROC, glDebugMessageControlARB) \
  X(PFNGLDEBUGMESSAGEINSERTARBPROC, glDebugMessageInsertARB) \
  X(PFNGLGETDEBUGMESSAGELOGARBPROC, glGetDebugMessageLogARB) \
  X(PFNGLCLEARDEPTHFPROC, glClearDepthf) \
  X(PFNGLDEPTHRANGEFPROC, glDepthRangef) \
  X(PFNGLGETSHADERPRECISIONFORMATPROC, glGetShaderPrecisionFormat) \
  X(PFNGLRELEASESHADERCOMPILERPROC, glReleaseShaderCompiler) \
  X(PFNGLSHADERBINARYPROC, glShaderBinary) \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer) \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer) \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers) \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers) \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer) \
  X(PFNGLFRAMEBUFFERTEXTURE1DPROC, glFramebufferTexture1D) \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D) \
  X(PFNGLFRAMEBUFFERTEXTURE3DPROC, glFramebufferTexture3D) \
  X(PFNGLFRAMEBUFFERTEXTURELAYERPROC, glFramebufferTextureLayer) \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers) \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers) \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap) \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
  X(PFNGLGETRENDERBUFFERPARAMETERIVPROC, glGetRenderbufferParameteriv) \
  X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer) \
  X(PFNGLISRENDERBUFFERPROC, glIsRenderbuffer) \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage) \
  X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, glRenderbufferStorageMultisample)

// The second GL list, expanded after list A in the declarations below, so its members follow A's
// in the class. Every target of TAV_GL_FRAMEBUFFER_FALLBACKS is a member of list A, so its core
// name has been looked up before the fallback runs. A framebuffer entry added here instead would
// be looked up only after the fallback, against the order the note above relies on. The last entry
// uses the local PFNGLADDSWAPHINTRECTWINPROC typedef.
#define TAV_GL_ENTRY_POINTS_B(X) \
  X(PFNGLGETMULTISAMPLEFVPROC, glGetMultisamplefv) \
  X(PFNGLSAMPLEMASKIPROC, glSampleMaski) \
  X(PFNGLTEXIMAGE2DMULTISAMPLEPROC, glTexImage2DMultisample) \
  X(PFNGLTEXIMAGE3DMULTISAMPLEPROC, glTexImage3DMultisample) \
  X(PFNGLGETQUERYOBJECTI64VPROC, glGetQueryObjecti64v) \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter) \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray) \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays) \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays) \
  X(PFNGLISVERTEXARRAYPROC, glIsVertexArray) \
  X(PFNGLCOLORMASKINDEXEDEXTPROC, glColorMaskIndexedEXT) \
  X(PFNGLDISABLEINDEXEDEXTPROC, glDisableIndexedEXT) \
  X(PFNGLENABLEINDEXEDEXTPROC, glEnableIndexedEXT) \
  X(PFNGLGETBOOLEANINDEXEDVEXTPROC, glGetBooleanIndexedvEXT) \
  X(PFNGLGETINTEGERINDEXEDVEXTPROC, glGetIntegerIndexedvEXT) \
  X(PFNGLISENABLEDINDEXEDEXTPROC, glIsEnabledIndexedEXT) \
  X(PFNGLDEBUGMESSAGECALLBACKPROC, glDebugMessageCallback) \
  X(PFNGLDEBUGMESSAGECONTROLPROC, glDebugMessageControl) \
  X(PFNGLDEBUGMESSAGEINSERTPROC, glDebugMessageInsert) \
  X(PFNGLGETDEBUGMESSAGELOGPROC, glGetDebugMessageLog) \
  X(PFNGLGETOBJECTLABELPROC, glGetObjectLabel) \
  X(PFNGLGETOBJECTPTRLABELPROC, glGetObjectPtrLabel) \
  X(PFNGLOBJECTLABELPROC, glObjectLabel) \
  X(PFNGLOBJECTPTRLABELPROC, glObjectPtrLabel) \
  X(PFNGLPOPDEBUGGROUPPROC, glPopDebugGroup) \
  X(PFNGLPUSHDEBUGGROUPPROC, glPushDebugGroup) \
  X(PFNGLADDSWAPHINTRECTWINPROC, glAddSwapHintRectWIN)

// Pairs a member from list A with the extension-suffixed symbol name tried for it as a fallback.
// The first field is the member itself, not a string, so it must name a member that list A
// declares. Three framebuffer members of list A have no pair here: glBlitFramebuffer,
// glFramebufferTextureLayer and glRenderbufferStorageMultisample.
#define TAV_GL_FRAMEBUFFER_FALLBACKS(X) \
  X(glBindFramebuffer, "glBindFramebufferEXT") \
  X(glBindRenderbuffer, "glBindRenderbufferEXT") \
  X(glCheckFramebufferStatus, "glCheckFramebufferStatusEXT") \
  X(glDeleteFramebuffers, "glDeleteFramebuffersEXT") \
  X(glDeleteRenderbuffers, "glDeleteRenderbuffersEXT") \
  X(glFramebufferRenderbuffer, "glFramebufferRenderbufferEXT") \
  X(glFramebufferTexture1D, "glFramebufferTexture1DEXT") \
  X(glFramebufferTexture2D, "glFramebufferTexture2DEXT") \
  X(glFramebufferTexture3D, "glFramebufferTexture3DEXT") \
  X(glGenFramebuffers, "glGenFramebuffersEXT") \
  X(glGenRenderbuffers, "glGenRenderbuffersEXT") \
  X(glGenerateMipmap, "glGenerateMipmapEXT") \
  X(glGetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameterivEXT") \
  X(glGetRenderbufferParameteriv, "glGetRenderbufferParameterivEXT") \
  X(glIsFramebuffer, "glIsFramebufferEXT") \
  X(glIsRenderbuffer, "glIsRenderbufferEXT") \
  X(glRenderbufferStorage, "glRenderbufferStorageEXT")

// The GLX pointers, filled by LoadGLXEntryPoints through a ProcLookup just as the GL lists are.
// According to the note on Init, these are the only entries fetched when no display is current. A
// context can therefore hold GLX pointers while GLMajor is still zero and IsInitialized reports
// false.
#define TAV_GLX_ENTRY_POINTS(X) \
  X(PFNGLXGETCURRENTDISPLAYPROC, glXGetCurrentDisplay) \
  X(PFNGLXCHOOSEFBCONFIGPROC, glXChooseFBConfig) \
  X(PFNGLXCREATENEWCONTEXTPROC, glXCreateNewContext) \
  X(PFNGLXCREATEPBUFFERPROC, glXCreatePbuffer) \
  X(PFNGLXCREATEPIXMAPPROC, glXCreatePixmap) \
  X(PFNGLXCREATEWINDOWPROC, glXCreateWindow) \
  X(PFNGLXDESTROYPBUFFERPROC, glXDestroyPbuffer) \
  X(PFNGLXDESTROYPIXMAPPROC, glXDestroyPixmap) \
  X(PFNGLXDESTROYWINDOWPROC, glXDestroyWindow) \
  X(PFNGLXGETCURRENTREADDRAWABLEPROC, glXGetCurrentReadDrawable) \
  X(PFNGLXGETFBCONFIGATTRIBPROC, glXGetFBConfigAttrib) \
  X(PFNGLXGETFBCONFIGSPROC, glXGetFBConfigs) \
  X(PFNGLXGETSELECTEDEVENTPROC, glXGetSelectedEvent) \
  X(PFNGLXGETVISUALFROMFBCONFIGPROC, glXGetVisualFromFBConfig) \
  X(PFNGLXMAKECONTEXTCURRENTPROC, glXMakeContextCurrent) \
  X(PFNGLXQUERYCONTEXTPROC, glXQueryContext) \
  X(PFNGLXQUERYDRAWABLEPROC, glXQueryDrawable) \
  X(PFNGLXSELECTEVENTPROC, glXSelectEvent) \
  X(PFNGLXCREATECONTEXTATTRIBSARBPROC, glXCreateContextAttribsARB) \
  X(PFNGLXSWAPINTERVALEXTPROC, glXSwapIntervalEXT) \
  X(PFNGLXGETMSCRATEOMLPROC, glXGetMscRateOML) \
  X(PFNGLXGETSYNCVALUESOMLPROC, glXGetSyncValuesOML) \
  X(PFNGLXSWAPBUFFERSMSCOMLPROC, glXSwapBuffersMscOML) \
  X(PFNGLXWAITFORSBCOMLPROC, glXWaitForSbcOML) \
  X(PFNGLXGETSWAPINTERVALMESAPROC, glXGetSwapIntervalMESA) \
  X(PFNGLXSWAPINTERVALMESAPROC, glXSwapIntervalMESA)

// One bool member per GL extension the loader reports on, declared after all entry points. A flag
// records only that a name occurred in the extension string handed to ParseExtensions. It says
// nothing about whether the related pointers are non-null.
#define TAV_GL_EXTENSION_FLAGS(X) \
  X(HasAMDDebugOutput) \
  X(HasARBCopyBuffer) \
  X(HasARBDebugOutput) \
  X(HasARBDepthBufferFloat) \
  X(HasARBES2Compatibility) \
  X(HasFramebufferObject) \
  X(HasARBFramebufferSRGB) \
  X(HasARBTextureMultisample) \
  X(HasARBTextureNonPowerOfTwo) \
  X(HasTextureRectangle) \
  X(HasARBTimerQuery) \
  X(HasARBVertexArrayObject) \
  X(HasEXTDrawBuffers2) \
  X(HasEXTTextureCompressionS3TC) \
  X(HasEXTTextureFilterAnisotropic) \
  X(HasKHRDebug) \
  X(HasWINSwapHint)

// The GLX counterparts: six flags, declared after the GL flags, and like them left false by the
// all-zero constructor until a parse sets them.
#define TAV_GLX_EXTENSION_FLAGS(X) \
  X(HasGLXARBCreateContext) \
  X(HasGLXARBCreateContextProfile) \
  X(HasGLXARBCreateContextRobustness) \
  X(HasGLXEXTSwapControl) \
  X(HasGLXOMLSyncControl) \
  X(HasGLXMESASwapControl)

// Copying is removed and all data is public. Callers read pointers, versions and flags directly,
// usually through GetCurrent(), so renaming an entry in one of the lists renames the member every
// caller uses.
class GLLoaderContext
{
public:
    // One searched extension name and the flag it sets.
    struct ExtensionEntry
    {
        // A raw pointer to the bool set on a match, so a table is usable only while the object
        // owning that bool is alive.
        bool*       Flag;
        // Compared against the entries of the extension string passed to ParseExtensions. Only the
        // pointer is stored, so the text must stay valid for as long as the table is used.
        const char* Name;
    };

    // A generic function pointer taking no arguments, the form glXGetProcAddress returns. Each
    // result has to be cast to the member's own pointer type before it is called, because calling
    // through a mismatched function type is undefined behaviour in C++.
    typedef void (*ProcAddress)();
    // Resolves one entry point by name; glXGetProcAddress in the real loader.
    typedef ProcAddress (*ProcLookup)(const char* name);

    // All zero; the first context constructed becomes current.
    GLLoaderContext();
    // Trivial on purpose: contexts outlive every static destructor that might still call GL.
    ~GLLoaderContext() = default;

    // pCurrent refers to a context by address, and ExtensionEntry flags are raw bool pointers. A
    // copy would leave both pointing at the original.
    GLLoaderContext(const GLLoaderContext&) = delete;
    GLLoaderContext& operator=(const GLLoaderContext&) = delete;

    // Never null: before any context has been constructed this yields the
    // runtime's own context, so callers do not depend on the order of static
    // initialisation across files.
    static GLLoaderContext* GetCurrent() { return pCurrent ? pCurrent : GetDefault(); }
    // Stores the pointer as given, without calling Init. Passing null makes GetCurrent fall back
    // to the default context again. pCurrent is a single static for the whole process, so this
    // switches the context seen by every thread.
    static void SetCurrent(GLLoaderContext* context) { pCurrent = context; }

    // Reads only GLMajor, which the constructor leaves at zero. A context reports false until a
    // nonzero major version is stored, for example after an Init that fetched only the GLX
    // pointers.
    bool IsInitialized() const { return GLMajor != 0; }

    // Needs a GL context current on the calling thread. Without a current
    // display only the GLX entry points are fetched; the next call tries again.
    void Init();
    void InitPlatform();

    // Sets the flag of every table entry whose name occurs in the
    // space-separated list. Names of 64 characters or more are skipped.
    static void ParseExtensions(const ExtensionEntry* table, int count, const char* extensions);

    // The pieces of Init, open for callers that resolve names their own way.
    void LoadGLEntryPoints(ProcLookup lookup);
    // Fills only the TAV_GLX_ENTRY_POINTS members, and may be given a different ProcLookup than
    // the GL half.
    void LoadGLXEntryPoints(ProcLookup lookup);
    // Parses "major.minor" from a GL_VERSION string, skipping a leading
    // product name. False unless both numbers were found.
    static bool ParseGLVersion(const char* version, int* major, int* minor);
    // Static, like ParseGLVersion, so both can be checked against any string without a context
    // object.
    static bool IsESVersionString(const char* version);
    // Tables of the searched names: 20 GL names, 6 GLX names.
    int GetGLExtensionTable(ExtensionEntry* table, int capacity);
    // A buffer of GLXExtensionNameCount entries, or GLExtensionNameCount for the GL table, holds
    // the full list. The entries have the ExtensionEntry shape that ParseExtensions takes.
    int GetGLXExtensionTable(ExtensionEntry* table, int capacity);

    // An unnamed enum, so the counts are compile-time constants usable as array bounds, e.g.
    // ExtensionEntry table[GLExtensionNameCount].
    enum
    {
        // Counts searched names, not flags: TAV_GL_EXTENSION_FLAGS lists 17 flags against these 20
        // names. This number does not follow changes to that list by itself.
        GLExtensionNameCount  = 20,
        // Here names and flags agree, with six of each in TAV_GLX_EXTENSION_FLAGS.
        GLXExtensionNameCount = 6
    };

    // Zero until a version is stored; IsInitialized tests this field alone.
    int  GLMajor;
    int  GLMinor;
    int  GLVersion;
    bool IsES;
    bool IsCoreProfile;
    int  GLXMajor;
    int  GLXMinor;

// Turns each list line into one member, e.g. X(PFNGLBINDBUFFERPROC, glBindBuffer) becomes
// PFNGLBINDBUFFERPROC glBindBuffer;. The members reuse the global function names, so the decltype
// entries in list A write ::glClientActiveTexture and the like. The leading :: keeps lookup on the
// global prototype rather than a class member of the same name, and any new decltype entry needs
// it too.
#define TAV_DECLARE_ENTRY(type, name) type name;
    // Expanded in the order A, B, GLX, so member order follows the lists. Because the constructor
    // zeroes everything, an entry not yet filled reads as null.
    TAV_GL_ENTRY_POINTS_A(TAV_DECLARE_ENTRY)
    TAV_GL_ENTRY_POINTS_B(TAV_DECLARE_ENTRY)
    TAV_GLX_ENTRY_POINTS(TAV_DECLARE_ENTRY)
#undef TAV_DECLARE_ENTRY

#define TAV_DECLARE_FLAG(name) bool name;
    TAV_GL_EXTENSION_FLAGS(TAV_DECLARE_FLAG)
    TAV_GLX_EXTENSION_FLAGS(TAV_DECLARE_FLAG)
#undef TAV_DECLARE_FLAG

private:
    // Private, so outside code cannot run these on their own. The public static ParseGLVersion and
    // ParseExtensions work only on strings the caller supplies.
    void DetectGLVersion();
    void DetectGLExtensions();
    // GetCurrent calls this every time while pCurrent is null. Being private, it is reachable from
    // outside only through GetCurrent.
    static GLLoaderContext* GetDefault();

    // A C++17 inline static, so one definition serves every file that includes this header, with
    // no separate out-of-class definition. It is a plain pointer, neither atomic nor thread_local,
    // so there is one current context for the whole process. SetCurrent calls from different
    // threads need ordering from outside.
    static inline GLLoaderContext* pCurrent = nullptr;
};

namespace CAPI { namespace GL {

// The runtime's own loader context, created before main.
GLLoaderContext& GetLoaderContext();

// Makes the runtime's context current and initialises it unless it already is.
void InitGLLoader();

}} // namespace CAPI::GL

} // namespace TAV
