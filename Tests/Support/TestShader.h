#pragma once

#include "assets/Shader.h"

namespace Tandrevel
{

// The test driver's shader, for the readers that load shaders through materials: it reads its
// file's OpenGL 4 stages as the OpenGL 4 driver's shaders do, and compiles, links and feeds
// nothing (no uniforms, every value reads empty).
class TestShader : public Shader
{
public:
    // False when the file cannot be read.
    bool Reload(int32_t flags) override;
    // The same file, read again.
    Asset* Copy() override;
    Uniform* GetUniform(const std::string&) override { return nullptr; }
    void Enable() override {}
    void Disable() override {}
    bool Compile(int32_t) override { return true; }
    bool Link() override { return true; }
    bool SetInt(const std::string&, int32_t) override { return false; }
    bool SetFloat(const std::string&, const float*, int32_t) override { return false; }
    bool SetFloat(const std::string&, float) override { return false; }
    bool SetVec2(const std::string&, const float*, int32_t) override { return false; }
    bool SetVec2(const std::string&, const Vec2&) override { return false; }
    bool SetVec3(const std::string&, const float*, int32_t) override { return false; }
    bool SetVec3(const std::string&, const Vec3&) override { return false; }
    bool SetVec4(const std::string&, const float*, int32_t) override { return false; }
    bool SetVec4(const std::string&, const Vec4&) override { return false; }
    bool SetMat3(const std::string&, const Mat3&) override { return false; }
    bool SetMat4(const std::string&, const float*, int32_t) override { return false; }
    bool SetMat4(const std::string&, const Mat4&) override { return false; }
    int32_t GetInt(const std::string&) override { return 0; }
    float GetFloat(const std::string&) override { return 0.0f; }
    Vec2 GetVec2(const std::string&) override { return Vec2(); }
    Vec3 GetVec3(const std::string&) override { return Vec3(); }
    Vec4 GetVec4(const std::string&) override { return Vec4(); }
    Mat3 GetMat3(const std::string&) override { return Mat3(); }
    Mat4 GetMat4(const std::string&) override { return Mat4(); }
};

} // namespace Tandrevel
