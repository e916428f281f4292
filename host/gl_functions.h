// host/gl_functions.h — the OpenGL 3.3 core functions the backend and the
// shader presets call, loaded once through SDL's procedure lookup.
//
// The entry points live in one record (g_gl.GenTextures(...)) rather than as
// globals named like the library's own symbols, which the system's GL
// library also exports.
#pragma once

#include <GL/glcorearb.h>

// Lists the OpenGL functions once, as pairs of pointer type and name without the gl prefix, and
// builds the record of pointers from that list. GlFunctions expands it into one member per pair,
// and the loader expands it again to look each name up, so a new function needs one added line
// here and nothing elsewhere. Type and name must belong together, because the loader casts the
// address it finds to the type without a check. The record starts out null, gl_load_functions
// fills it, and GL calls then go through its members.
#define VANTOR_GL_FUNCTIONS(X)                                           \
  X(PFNGLGETSTRINGPROC, GetString)                                       \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                   \
  X(PFNGLGETERRORPROC, GetError)                                         \
  X(PFNGLVIEWPORTPROC, Viewport)                                         \
  X(PFNGLCLEARPROC, Clear)                                               \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                     \
  X(PFNGLENABLEPROC, Enable)                                             \
  X(PFNGLDISABLEPROC, Disable)                                           \
  X(PFNGLBLENDFUNCPROC, BlendFunc)                                       \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                   \
  X(PFNGLREADBUFFERPROC, ReadBuffer)                                     \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                     \
  X(PFNGLFINISHPROC, Finish)                                             \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                   \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                             \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                   \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                               \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                     \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                               \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                               \
  X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                             \
  X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)             \
  X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                   \
  X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                             \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                     \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                               \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                     \
  X(PFNGLBUFFERDATAPROC, BufferData)                                     \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                           \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                     \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                           \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)           \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)         \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                                     \
  X(PFNGLCREATESHADERPROC, CreateShader)                                 \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                 \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                               \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                   \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                         \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                 \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                               \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                 \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                   \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                 \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                       \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                               \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                     \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                     \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                       \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                       \
  X(PFNGLUNIFORM1FPROC, Uniform1f)                                       \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                       \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                       \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                         \
  X(PFNGLGETUNIFORMFVPROC, GetUniformfv)                                 \
  X(PFNGLGETUNIFORMIVPROC, GetUniformiv)                                 \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                           \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                     \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                           \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)

// The expansion turns X(PFNGLCLEARPROC, Clear) into the member "PFNGLCLEARPROC Clear;", so a call
// reads g_gl.Clear(...). The members are plain pointers, which lets the loader fill a local record
// and copy it over in one assignment. The helper macro is undefined right after its use, so that
// including files do not see it.
struct GlFunctions {
#define VANTOR_GL_MEMBER(type, name) type name;
  VANTOR_GL_FUNCTIONS(VANTOR_GL_MEMBER)
#undef VANTOR_GL_MEMBER
};

// One record for the whole program. It has static storage, so its members are null until a load
// succeeds, and a failed load leaves it as it was. gl_context_version tests GetIntegerv for that
// reason and answers 0; a call through a member that is still null is undefined. On some platforms
// the addresses belong to the context that was current during the lookup, so load again after
// changing to a different context.
extern GlFunctions g_gl;

// Loads every entry point for the current context; false (with the name
// that failed on standard error) when one is missing, in which case no GL
// call may follow.
bool gl_load_functions();
// The context's version as major * 10 + minor (33 for 3.3), 0 when unknown.
int gl_context_version();
