/*
 * Times the engine's uniform, shader and window-sync calls, each next to plain GL or SDL calls for
 * comparable work. A shared stage starts the driver, writes a small shader to a temporary file and
 * loads it once; both sides of a uniform pair then set values in that one linked program. The load
 * pair instead builds a new program from the same sources in each iteration. The current GL
 * program is state the benchmarks share, so those that set a uniform straight through its record
 * or location bind the program first. Lookups stay outside the timed loops unless they are part of
 * what is measured.
 */
#include "GLStage.h"
#include "assets/Shader.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "opengl/OpenGL4Shader.h"
#include "opengl/Uniform.h"
#include "platform/System.h"
#include "platform/Window.h"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace Tandrevel;

namespace
{

// The position depends on all three matrices, because a linker may drop a uniform that affects
// nothing, and its location would then be -1.
const char* const VertexSource = "#version 400\n"
                                 "in vec3 vertex_position;\n"
                                 "uniform mat4 drawmatrix; uniform mat4 projectionmatrix; uniform mat4 projectioncameramatrix;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    gl_Position = projectioncameramatrix * projectionmatrix * drawmatrix * vec4(vertex_position, 1.0);\n"
                                 "}";
// Each uniform enters the sum for the same reason. An unused one could vanish at link time and its
// benchmark would be refused.
const char* const FragmentSource = "#version 400\n"
                                   "uniform float currenttime; uniform vec2 buffersize; uniform vec4 drawcolor;\n"
                                   "uniform int isbackbuffer; uniform vec4 clipplane0; uniform vec4 color; uniform float value;\n"
                                   "out vec4 fragData0;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    fragData0 = drawcolor + color + clipplane0 + vec4(buffersize, currenttime + value, float(isbackbuffer));\n"
                                   "}";

// The started driver, its window context and the shader file for the whole run.
struct Stage
{
    // Members are initialised in this order before the constructor's body, so the driver is
    // running by the time the shader is loaded.
    GraphicsDriver* driver = GetGLStage().driver;
    Window* window = GetGLStage().window;
    Context* context = GetGLStage().context;
    std::string path;
    Shader* shader = nullptr;

    Stage()
    {
        // The process id keeps two runs at the same time from sharing a file.
        path = "/tmp/tandrevel-bench-" + std::to_string(::getpid()) + ".shader";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before Load reads it.
        std::ofstream(path) << "@OpenGL4.Vertex\n" << VertexSource << "\n@OpenGL4.Fragment\n" << FragmentSource << "\n";
        shader = Shader::Load(path, Asset::Unmanaged);
    }
    // Runs at program exit, as the stage is static. The file has to last that long because
    // BM_ShaderLoadUnmanaged reads it again.
    ~Stage() { std::remove(path.c_str()); }
};

// Built on the first call from a benchmark's body, not during static initialisation.
Stage& GetStage()
{
    static Stage stage;
    return stage;
}

// The cast holds only while the driver makes OpenGL4Shader objects, and the stage's shader must
// have loaded.
GLuint Program()
{
    return static_cast<OpenGL4Shader*>(GetStage().shader)->program;
}

// The result is used as a flag too: a null record counts as a missing uniform in HasUniforms.
Uniform* Record(const char* name)
{
    return GetStage().shader->GetUniform(name);
}

// The program has the uniforms a side sets (their record, or their locations), or the benchmark
// is refused: setting a uniform the program lacks does nothing, fast.
bool HasUniforms(benchmark::State& state, bool has)
{
    // SkipWithError does not leave the benchmark by itself, so each caller returns when this gives
    // false.
    if (!has)
        state.SkipWithError("the program lacks the uniform");
    return has;
}

void BM_UniformSetFloat(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    Uniform* uniform = Record("value");
    if (!HasUniforms(state, uniform))
        return;
    // The value moves on between calls, 1, 2, 3 and so forth, so that the set is not a repeat;
    // BM_UniformSetFloatSame covers the repeat.
    float value = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(uniform->SetFloat(value += 1.0f));
}
BENCHMARK(BM_UniformSetFloat);

void BM_GLUniform1f(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    GLint location = glGetUniformLocation(program, "value");
    // Zero is a valid location and -1 means not found, hence the comparison with 0 instead of a
    // plain truth test.
    if (!HasUniforms(state, location >= 0))
        return;
    float value = 0.0f;
    for (auto _ : state)
        glUniform1f(location, value += 1.0f);
}
BENCHMARK(BM_GLUniform1f);

void BM_UniformSetFloatSame(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    Uniform* uniform = Record("value");
    if (!HasUniforms(state, uniform))
        return;
    // After the first iteration the program already holds this value, so the loop shows what
    // setting an unchanged value costs.
    for (auto _ : state)
        benchmark::DoNotOptimize(uniform->SetFloat(1.0f));
}
BENCHMARK(BM_UniformSetFloatSame);

void BM_GLUniform1fSame(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    GLint location = glGetUniformLocation(program, "value");
    if (!HasUniforms(state, location >= 0))
        return;
    // GL receives the call even though the value is unchanged, which is the cost to hold against
    // the engine's repeat.
    for (auto _ : state)
        glUniform1f(location, 1.0f);
}
BENCHMARK(BM_GLUniform1fSame);

void BM_UniformSetVec4(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    Uniform* uniform = Record("color");
    if (!HasUniforms(state, uniform))
        return;
    // Changing x alone is enough to make the vector differ from the last one.
    float x = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(uniform->SetVec4(Vec4(x += 1.0f, 0.5f, 0.25f, 1.0f)));
}
BENCHMARK(BM_UniformSetVec4);

void BM_GLUniform4f(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    GLint location = glGetUniformLocation(program, "color");
    if (!HasUniforms(state, location >= 0))
        return;
    float x = 0.0f;
    for (auto _ : state)
        glUniform4f(location, x += 1.0f, 0.5f, 0.25f, 1.0f);
}
BENCHMARK(BM_GLUniform4f);

void BM_UniformSetMat4(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    Uniform* uniform = Record("drawmatrix");
    if (!HasUniforms(state, uniform))
        return;
    Mat4 matrix;
    for (auto _ : state)
    {
        // Moves the translation's x; element 12 of the column-major array in BM_GLUniformMatrix4fv
        // is the same number.
        matrix[3].x += 1.0f;
        benchmark::DoNotOptimize(uniform->SetMat4(matrix));
    }
}
BENCHMARK(BM_UniformSetMat4);

void BM_GLUniformMatrix4fv(benchmark::State& state)
{
    GLuint program = Program(); // before any GL call: it starts the driver
    glUseProgram(program);
    GLint location = glGetUniformLocation(program, "drawmatrix");
    if (!HasUniforms(state, location >= 0))
        return;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state)
    {
        matrix[12] += 1.0f;
        glUniformMatrix4fv(location, 1, GL_FALSE, matrix);
    }
}
BENCHMARK(BM_GLUniformMatrix4fv);

void BM_ShaderSetVec4ByName(benchmark::State& state)
{
    Shader* shader = GetStage().shader;
    if (!HasUniforms(state, Record("color")))
        return;
    // Made once outside the loop, so that the lookup by name is timed but building the string is
    // not.
    const std::string name = "color";
    float x = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(shader->SetVec4(name, Vec4(x += 1.0f, 0.5f, 0.25f, 1.0f)));
}
BENCHMARK(BM_ShaderSetVec4ByName);

void BM_GLUseProgramUniform4f(benchmark::State& state)
{
    GLuint program = Program();
    GLint location = glGetUniformLocation(program, "color");
    if (!HasUniforms(state, location >= 0))
        return;
    float x = 0.0f;
    for (auto _ : state)
    {
        // Binding belongs to the measured work here, unlike in BM_GLUniform4f, which binds once
        // before its loop.
        glUseProgram(program);
        glUniform4f(location, x += 1.0f, 0.5f, 0.25f, 1.0f);
    }
}
BENCHMARK(BM_GLUseProgramUniform4f);

// Enable feeds eight built-ins here: time, target size, draw matrix and colour, projection,
// back-buffer flag, projection-camera matrix and one clip plane.
void BM_ShaderEnable(benchmark::State& state)
{
    Shader* shader = GetStage().shader;
    // The shader is tested first because Program reads through it.
    if (!HasUniforms(state, shader && Program()))
        return;
    for (auto _ : state)
        shader->Enable();
}
BENCHMARK(BM_ShaderEnable);

void BM_GLUseProgramEightUniforms(benchmark::State& state)
{
    GLuint program = Program();
    GraphicsDriver* driver = GetStage().driver;
    // The order fixes the indices used below: drawmatrix is at[2] and clipplane0 is at[7], so a
    // change here must be carried into the loop.
    const char* const names[] = {"currenttime", "buffersize", "drawmatrix", "drawcolor", "projectionmatrix",
                                 "isbackbuffer", "projectioncameramatrix", "clipplane0"};
    GLint at[8];
    bool all = true;
    for (int i = 0; i < 8; ++i)
    {
        at[i] = glGetUniformLocation(program, names[i]);
        // One missing name refuses the whole benchmark, since a set at location -1 is silently
        // ignored and would make the loop look faster.
        all = all && at[i] >= 0;
    }
    if (!HasUniforms(state, all))
        return;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state)
    {
        glUseProgram(program);
        glUniform1f(at[0], 0.0f);
        glUniform2f(at[1], 640.0f, 480.0f);
        glUniformMatrix4fv(at[2], 1, GL_FALSE, matrix);
        glUniform4f(at[3], driver->color.x, driver->color.y, driver->color.z, driver->color.w);
        glUniformMatrix4fv(at[4], 1, GL_FALSE, matrix);
        glUniform1i(at[5], 1);
        glUniformMatrix4fv(at[6], 1, GL_FALSE, matrix);
        glUniform4f(at[7], 0.0f, 0.0f, 0.0f, 0.0f);
    }
}
BENCHMARK(BM_GLUseProgramEightUniforms);

void BM_ShaderLoadUnmanaged(benchmark::State& state)
{
    const std::string path = GetStage().path;
    for (auto _ : state)
    {
        Shader* shader = Shader::Load(path, Asset::Unmanaged);
        // A load that fails links nothing.
        const bool linked = shader && static_cast<OpenGL4Shader*>(shader)->program;
        // The link result is read before this release, and the release comes before the check, so
        // a shader that failed to link is freed as well.
        if (shader)
            shader->Release();
        if (!linked)
        {
            state.SkipWithError("the shader did not link");
            break;
        }
    }
}
BENCHMARK(BM_ShaderLoadUnmanaged)->Unit(benchmark::kMillisecond);

void BM_GLCompileLinkEnumerate(benchmark::State& state)
{
    // Only the running driver is needed; the programs below are made from the source strings.
    GetStage();
    for (auto _ : state)
    {
        GLuint program = glCreateProgram();
        for (auto [type, source] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, VertexSource},
                                    {GL_FRAGMENT_SHADER, FragmentSource}})
        {
            GLuint object = glCreateShader(type);
            glShaderSource(object, 1, &source, nullptr);
            glCompileShader(object);
            glAttachShader(program, object);
            // An attached shader is only marked for deletion here and goes when its program is
            // deleted, so linking still works.
            glDeleteShader(object);
        }
        glLinkProgram(program);
        GLint linked = 0, count = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        // A program without active uniforms is refused too, as the enumeration below would then
        // have nothing to do.
        if (!linked || count == 0)
        {
            glDeleteProgram(program);
            state.SkipWithError("the program did not link");
            break;
        }
        // Asks for each active uniform's name and then its location, so that reflection is timed
        // along with compiling and linking.
        for (GLint i = 0; i < count; ++i)
        {
            GLchar name[1024];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
            benchmark::DoNotOptimize(glGetUniformLocation(program, name));
        }
        glDeleteProgram(program);
    }
}
BENCHMARK(BM_GLCompileLinkEnumerate)->Unit(benchmark::kMillisecond);

void BM_ContextSync(benchmark::State& state)
{
    Context* context = GetStage().context;
    for (auto _ : state)
        context->Sync(false);
}
BENCHMARK(BM_ContextSync)->Unit(benchmark::kMicrosecond);

void BM_SDLSwapViewportPump(benchmark::State& state)
{
    SDL_Window* window = GetStage().window->hwnd;
    for (auto _ : state)
    {
        // Interval 0 swaps without waiting for the vertical retrace; otherwise the loop would
        // mostly time the display.
        SDL_GL_SetSwapInterval(0);
        SDL_GL_SwapWindow(window);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        glViewport(0, 0, width, height);
        SDL_PumpEvents();
        SDL_Event event;
        // Empties the queue in each iteration, so events do not pile up from one to the next.
        while (SDL_PollEvent(&event))
        {
        }
    }
}
BENCHMARK(BM_SDLSwapViewportPump)->Unit(benchmark::kMicrosecond);

} // namespace
