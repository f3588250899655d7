#pragma once

#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// The record of one active uniform of a linked program, made by the driver's CreateUniform and
// owned by the shader that linked it. Every typed write goes through its setters, which check
// the value's kind against the declared GLSL type and array size, print one "Error: Uniform"
// line on a mismatch and return false, and otherwise upload. The caller makes the program
// current first. All setters return true when the value was uploaded or an equal single float
// was already in place.
class Uniform : public Object
{
public:
    int32_t location = -1;
    // The GLSL type as the link reports it (a GL enum).
    uint32_t type = 0;
    // Array length (1 for a plain variable).
    int32_t size = 0;
    std::string name;
    // The single-float setter skips an upload of the value it uploaded last.
    bool hascachedfloat = false;
    float cachedfloat = 0.0f;

    virtual bool SetInt(int32_t value) = 0;
    virtual bool SetFloat(const float* values, int32_t count) = 0;
    virtual bool SetFloat(float value) = 0;
    virtual bool SetVec2(const float* values, int32_t count) = 0;
    virtual bool SetVec2(const Vec2& value) = 0;
    virtual bool SetVec3(const float* values, int32_t count) = 0;
    virtual bool SetVec3(const Vec3& value) = 0;
    virtual bool SetVec4(const float* values, int32_t count) = 0;
    virtual bool SetVec4(const Vec4& value) = 0;
    virtual bool SetMat3(const Mat3& value) = 0;
    virtual bool SetMat4(const float* values, int32_t count) = 0;
    virtual bool SetMat4(const Mat4& value) = 0;
};

} // namespace Tandrevel
