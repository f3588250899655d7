/*
 * Reads a linked program's uniform values back from GL into a list, then sends them again with
 * plain glUniform calls. Capturing names the program and needs none current, but applying writes
 * to whichever program is current, so the captured one must be in use first. Between the two, a
 * caller can look up an entry by name and change what will be sent.
 */
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace Tandrevel
{

// Every non-sampler uniform of a program as the engine last set it, element by element, to set
// again as plain GL calls.
struct GLUniforms
{
    struct Value
    {
        // Array elements carry their index here, so a lookup must include it.
        std::string name;
        GLint location;
        GLenum type;
        // Sixteen floats hold the largest case, a 4 x 4 matrix; only GL_INT uses the integers
        // instead.
        float f[16];
        GLint i[4];
    };
    std::vector<Value> values;

    GLUniforms() = default;

    explicit GLUniforms(GLuint program)
    {
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint u = 0; u < count; ++u)
        {
            char name[128] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, GLuint(u), sizeof name, nullptr, &size, &type, name);
            if (type == GL_SAMPLER_2D || type == GL_SAMPLER_3D || type == GL_SAMPLER_CUBE ||
                type == GL_SAMPLER_2D_ARRAY || type == GL_SAMPLER_BUFFER || type == GL_INT_SAMPLER_BUFFER ||
                type == GL_UNSIGNED_INT_SAMPLER_BUFFER)
                continue;
            // GL reports an array once, under its first element's name: "a[0]" with size 3 is cut
            // to "a", then read as "a[0]", "a[1]" and "a[2]".
            std::string base = name;
            if (size > 1)
                base = base.substr(0, base.find('['));
            for (GLint e = 0; e < size; ++e)
            {
                const std::string element = size > 1 ? base + "[" + std::to_string(e) + "]" : base;
                Value value{element, glGetUniformLocation(program, element.c_str()), type, {}, {}};
                // Members of uniform blocks are active but have no location, so they can't be read
                // or set this way.
                if (value.location < 0)
                    continue;
                if (type == GL_INT)
                    glGetUniformiv(program, value.location, value.i);
                else
                    glGetUniformfv(program, value.location, value.f);
                values.push_back(value);
            }
        }
    }

    // The pointer aims into the vector, so adding values may invalidate it; null when no name
    // matches.
    Value* Find(const std::string& name)
    {
        for (Value& value : values)
            if (value.name == name)
                return &value;
        return nullptr;
    }

    static void Apply(const Value& v)
    {
        switch (v.type)
        {
        case GL_INT:
            glUniform1i(v.location, v.i[0]);
            break;
        case GL_FLOAT:
            glUniform1f(v.location, v.f[0]);
            break;
        case GL_FLOAT_VEC2:
            glUniform2fv(v.location, 1, v.f);
            break;
        case GL_FLOAT_VEC3:
            glUniform3fv(v.location, 1, v.f);
            break;
        case GL_FLOAT_MAT3:
            // GL returned the matrix in its own column order, so it goes back untransposed.
            glUniformMatrix3fv(v.location, 1, GL_FALSE, v.f);
            break;
        case GL_FLOAT_MAT4:
            glUniformMatrix4fv(v.location, 1, GL_FALSE, v.f);
            break;
        default:
            glUniform4fv(v.location, 1, v.f);
            break;
        }
    }

    void Apply() const
    {
        for (const Value& value : values)
            Apply(value);
    }
};

} // namespace Tandrevel
