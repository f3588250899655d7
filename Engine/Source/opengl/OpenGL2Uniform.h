#pragma once

#include "opengl/Uniform.h"

#include <cstdint>

namespace Tandrevel
{

// The uniform record's setters on OpenGL: one glUniform call per accepted write, with the
// OpenGL error check before and after.
class OpenGL2Uniform : public Uniform
{
public:
    bool SetInt(int32_t value) override;
    bool SetFloat(const float* values, int32_t count) override;
    bool SetFloat(float value) override;
    bool SetVec2(const float* values, int32_t count) override;
    bool SetVec2(const Vec2& value) override;
    bool SetVec3(const float* values, int32_t count) override;
    bool SetVec3(const Vec3& value) override;
    bool SetVec4(const float* values, int32_t count) override;
    bool SetVec4(const Vec4& value) override;
    bool SetMat3(const Mat3& value) override;
    bool SetMat4(const float* values, int32_t count) override;
    bool SetMat4(const Mat4& value) override;

protected:
    // Whether SetInt takes the declared type.
    virtual bool AcceptsInt();
    // The checks of a single-value setter: the type, then a size of 1. Prints the line of the
    // first that fails.
    bool CheckSingle(bool typematches, const char* kind);
    // The type check of an array setter; a count below 1 fails silently.
    bool CheckArray(bool typematches, const char* kind, int32_t count);
    void ReportType(const char* kind);
};

} // namespace Tandrevel
