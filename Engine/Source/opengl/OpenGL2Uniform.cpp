/*
 * Writes values to one shader uniform after checking them against the type and size recorded for
 * it. Single-value setters go through CheckSingle and array setters through CheckArray; a refused
 * value returns false and no glUniform call is made. Those calls act on the program in use, so the
 * uniform's own program must be current before a setter runs.
 */
#include "opengl/OpenGL2Uniform.h"

#include "opengl/OpenGL.h"
#include "platform/System.h"

#include <GL/glew.h>

#include <algorithm>

namespace Tandrevel
{

// GL sets booleans and samplers through glUniform1i as well; for a sampler the integer is the
// texture unit number. Types not listed are refused.
bool OpenGL2Uniform::AcceptsInt()
{
    switch (type)
    {
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_MULTISAMPLE:
        return true;
    default:
        return false;
    }
}

void OpenGL2Uniform::ReportType(const char* kind)
{
    System::Print("Error: Uniform \"" + name + "\" is not " + kind + " value.");
}

// The type is tested first, so a uniform wrong in both respects reports just its type. An array is
// refused even when one element is meant.
bool OpenGL2Uniform::CheckSingle(bool typematches, const char* kind)
{
    if (!typematches)
    {
        ReportType(kind);
        return false;
    }
    if (size != 1)
    {
        System::Print("Error: Uniform \"" + name + "\" does not have a size of 1.");
        return false;
    }
    OpenGL::CheckError();
    return true;
}

// A count below 1 fails without a message. The uniform's size is not compared here: callers clamp,
// so 10 values for an array of 4 write the first 4.
bool OpenGL2Uniform::CheckArray(bool typematches, const char* kind, int32_t count)
{
    if (count < 1)
        return false;
    if (!typematches)
    {
        ReportType(kind);
        return false;
    }
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetInt(int32_t value)
{
    if (!CheckSingle(AcceptsInt(), "an integer"))
        return false;
    glUniform1i(location, value);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetFloat(const float* values, int32_t count)
{
    if (!CheckArray(type == GL_FLOAT, "a float", count))
        return false;
    glUniform1fv(location, std::min(size, count), values);
    // The single-float cache no longer holds what the uniform holds.
    hascachedfloat = false;
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetFloat(float value)
{
    if (!CheckSingle(type == GL_FLOAT, "a float"))
        return false;
    // Skips the GL call when the value is unchanged. This holds only while float writes to the
    // uniform pass through these setters, as the array form clears the cache. NaN never equals
    // itself and is sent each time.
    if (hascachedfloat && cachedfloat == value)
        return true;
    cachedfloat = value;
    hascachedfloat = true;
    glUniform1f(location, value);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec2(const float* values, int32_t count)
{
    if (!CheckArray(type == GL_FLOAT_VEC2, "a vec2", count))
        return false;
    glUniform2fv(location, std::min(size, count), values);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec2(const Vec2& value)
{
    if (!CheckSingle(type == GL_FLOAT_VEC2, "a vec2"))
        return false;
    glUniform2f(location, value.x, value.y);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec3(const float* values, int32_t count)
{
    if (!CheckArray(type == GL_FLOAT_VEC3, "a vec3", count))
        return false;
    glUniform3fv(location, std::min(size, count), values);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec3(const Vec3& value)
{
    if (!CheckSingle(type == GL_FLOAT_VEC3, "a vec3"))
        return false;
    glUniform3f(location, value.x, value.y, value.z);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec4(const float* values, int32_t count)
{
    if (!CheckArray(type == GL_FLOAT_VEC4, "a vec4", count))
        return false;
    glUniform4fv(location, std::min(size, count), values);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetVec4(const Vec4& value)
{
    if (!CheckSingle(type == GL_FLOAT_VEC4, "a vec4"))
        return false;
    glUniform4f(location, value.x, value.y, value.z, value.w);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetMat3(const Mat3& value)
{
    if (!CheckSingle(type == GL_FLOAT_MAT3, "a mat3"))
        return false;
    float m[9];
    // Packs the rows one after another. Without transposing, GL reads each group of three as a
    // column, so value[1].x lands in m[3], the top of the second column.
    for (int32_t row = 0; row < 3; ++row)
    {
        m[row * 3 + 0] = value[row].x;
        m[row * 3 + 1] = value[row].y;
        m[row * 3 + 2] = value[row].z;
    }
    glUniformMatrix3fv(location, 1, GL_FALSE, m);
    OpenGL::CheckError();
    return true;
}

// Takes 16 floats per matrix, in the element order GL stores: a count of 3 needs 48 floats.
bool OpenGL2Uniform::SetMat4(const float* values, int32_t count)
{
    if (!CheckArray(type == GL_FLOAT_MAT4, "a mat4", count))
        return false;
    glUniformMatrix4fv(location, std::min(size, count), GL_FALSE, values);
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Uniform::SetMat4(const Mat4& value)
{
    if (!CheckSingle(type == GL_FLOAT_MAT4, "a mat4"))
        return false;
    float m[16];
    // Same layout as SetMat3 with groups of four: value[3].x goes to m[12], the top of the last
    // column.
    for (int32_t row = 0; row < 4; ++row)
    {
        m[row * 4 + 0] = value[row].x;
        m[row * 4 + 1] = value[row].y;
        m[row * 4 + 2] = value[row].z;
        m[row * 4 + 3] = value[row].w;
    }
    glUniformMatrix4fv(location, 1, GL_FALSE, m);
    OpenGL::CheckError();
    return true;
}

} // namespace Tandrevel
