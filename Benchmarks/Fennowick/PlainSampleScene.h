#pragma once

#include "../terrain/PlainTerrain.h"
#include "App.h"
#include "GLStage.h"
#include "PlainDeferredTargets.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/FeedbackBuffer.h"
#include "graphics/FeedbackQuery.h"
#include "opengl/OpenGL2Context.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"
#include "terrain/TerrainPatch.h"
#include "terrain/VegetationLayer.h"
#include "terrain/VegetationRecord.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The program's frame as plain GL draws it, the floor its camera frame is measured against: the
// triangles the camera drew last (the terrain's patches at their level of detail in the view,
// every vegetation layer's near instances as copies of its model and its far ones as quads of its
// billboard atlas, read back from the layer's visible lists), placed once in world space and
// drawn from one vertex buffer with the same textures into a G-buffer of the same three RGBA8
// targets and depth, by shaders that sample only what a pixel shows (the terrain's level-0
// colour and its normal map, a model's diffuse texture, an atlas's colour and normal, cut where
// less than half of a sample is covered and divided by its coverage, as the engine's); then one
// pass over the whole output lighting it by a sun and an ambient term, shown in the window.
struct PlainSampleScene
{
    // What one draw call takes: its program, the textures at units 0 and 1 and its indices.
    struct Draw
    {
        GLuint program = 0;
        GLuint textures[2] = {};
        GLsizei first = 0, count = 0;
    };

    PlainDeferredTargets targets{1024, 768};
    GLuint terrainprogram = 0, modelprogram = 0, billboardprogram = 0, lightprogram = 0;
    GLuint array = 0, emptyarray = 0, vertexbuffer = 0, indexbuffer = 0;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    std::vector<Draw> draws;
    Mat4 projectioncamera;
    int32_t triangles = 0;

    explicit PlainSampleScene(App& app)
    {
        Camera* camera = app.camera;
        projectioncamera = camera->projectioncameramatrix;
        terrainprogram = Program(TerrainFragment);
        modelprogram = Program(ModelFragment);
        billboardprogram = Program(BillboardFragment);
        lightprogram = Program(LightFragment, LightVertex);
        if (Terrain* terrain = app.world->terrain)
        {
            AddTerrain(terrain, camera);
            for (VegetationLayer* layer : terrain->vegetationlayers)
                AddLayer(layer, camera);
        }
        triangles = int32_t(indices.size() / 3);
        glGenVertexArrays(1, &array);
        glGenVertexArrays(1, &emptyarray);
        glBindVertexArray(array);
        glGenBuffers(1, &vertexbuffer);
        glBindBuffer(GL_ARRAY_BUFFER, vertexbuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &indexbuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexbuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        for (GLuint location = 0; location < 3; ++location)
            glEnableVertexAttribArray(location);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(24));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    bool Ready() const
    {
        return terrainprogram && modelprogram && billboardprogram && lightprogram;
    }

    void Frame()
    {
        targets.BeginGeometry();
        // The billboards face the camera and the models' leaves are seen from both sides.
        glDisable(GL_CULL_FACE);
        glBindVertexArray(array);
        GLuint current = 0;
        for (const Draw& draw : draws)
        {
            if (draw.program != current)
            {
                current = draw.program;
                glUseProgram(current);
                SetUniformMatrix(current, "projectioncamera", projectioncamera);
            }
            for (GLenum unit = 0; unit < 2; ++unit)
            {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(GL_TEXTURE_2D, draw.textures[unit]);
            }
            glDrawElements(GL_TRIANGLES, draw.count, GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(uintptr_t(draw.first) * 4));
        }
        targets.BeginLighting();
        glUseProgram(lightprogram);
        glBindVertexArray(emptyarray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(0);
        // Shown in the window as the program shows its frame.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, targets.output);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, targets.width, targets.height, 0, 0, targets.width, targets.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
    }

private:
    static constexpr const char* GeometryVertex = R"(#version 400
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 coordinates;
uniform mat4 projectioncamera;
out vec3 n;
out vec2 uv;
void main()
{
    n = normal;
    uv = coordinates;
    gl_Position = projectioncamera * vec4(position, 1.0);
})";
    static constexpr const char* TerrainFragment = R"(#version 400
uniform sampler2D texture0;
uniform sampler2D texture1;
in vec3 n;
in vec2 uv;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
void main()
{
    fragData0 = vec4(texture(texture0, uv).rgb, 1.0);
    fragData1 = vec4(texture(texture1, uv).rgb, 0.0);
    fragData2 = vec4(0.0);
})";
    static constexpr const char* ModelFragment = R"(#version 400
uniform sampler2D texture0;
in vec3 n;
in vec2 uv;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
void main()
{
    vec4 albedo = texture(texture0, uv);
    if (albedo.a < 0.5)
        discard;
    fragData0 = albedo;
    fragData1 = vec4(normalize(n) * 0.5 + 0.5, 0.0);
    fragData2 = vec4(0.0);
})";
    static constexpr const char* BillboardFragment = R"(#version 400
uniform sampler2D texture0;
uniform sampler2D texture1;
in vec3 n;
in vec2 uv;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
void main()
{
    vec4 albedo = texture(texture0, uv);
    vec4 encoded = texture(texture1, uv);
    if (encoded.a < 0.5)
        discard;
    fragData0 = albedo / encoded.a;
    fragData1 = vec4(encoded.rgb / encoded.a, 0.0);
    fragData2 = vec4(0.0);
})";
    // One triangle over the whole output.
    static constexpr const char* LightVertex = R"(#version 400
void main()
{
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
})";
    static constexpr const char* LightFragment = R"(#version 400
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
out vec4 fragData0;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 albedo = texelFetch(texture1, p, 0);
    vec3 normal = texelFetch(texture2, p, 0).xyz * 2.0 - 1.0;
    vec3 specular = texelFetch(texture3, p, 0).rgb;
    float lit = max(dot(normal, normalize(vec3(0.5, 0.7, 0.3))), 0.0);
    fragData0 = vec4(albedo.rgb * (0.35 + 0.65 * lit) + specular * lit, 1.0);
    gl_FragDepth = texelFetch(texture0, p, 0).r;
})";

    static GLuint Stage(GLenum kind, const char* source)
    {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        return compiled ? shader : 0;
    }

    // The program of the two stages, its samplers at units 0 to 3; 0 when a stage fails.
    static GLuint Program(const char* fragment, const char* vertex = GeometryVertex)
    {
        const GLuint stages[2] = {Stage(GL_VERTEX_SHADER, vertex), Stage(GL_FRAGMENT_SHADER, fragment)};
        if (!stages[0] || !stages[1])
            return 0;
        const GLuint program = glCreateProgram();
        for (GLuint stage : stages)
            glAttachShader(program, stage);
        for (GLuint target = 0; target < 3; ++target)
        {
            const char* names[3] = {"fragData0", "fragData1", "fragData2"};
            glBindFragDataLocation(program, target, names[target]);
        }
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
            return 0;
        glUseProgram(program);
        for (GLint unit = 0; unit < 4; ++unit)
        {
            const char* names[4] = {"texture0", "texture1", "texture2", "texture3"};
            glUniform1i(glGetUniformLocation(program, names[unit]), unit);
        }
        glUseProgram(0);
        return program;
    }

    // A direction through a matrix's rows 0 to 2, as the shaders turn one by an instance's matrix.
    static Vec3 Turn(const Mat4& m, const Vec3& d)
    {
        return m.rows[0].xyz() * d.x + m.rows[1].xyz() * d.y + m.rows[2].xyz() * d.z;
    }

    // A point into clip space by the camera's matrix.
    Vec4 Clip(const Vec3& p) const
    {
        const Mat4& m = projectioncamera;
        Vec4 clip;
        for (int32_t row = 0; row < 4; ++row)
        {
            const float k = row == 3 ? 1.0f : (row == 0 ? p.x : row == 1 ? p.y : p.z);
            clip.x += m.rows[row].x * k;
            clip.y += m.rows[row].y * k;
            clip.z += m.rows[row].z * k;
            clip.w += m.rows[row].w * k;
        }
        return clip;
    }

    uint32_t AddVertex(const Vec3& p, const Vec3& n, float u, float v)
    {
        vertices.insert(vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, u, v});
        return uint32_t(vertices.size() / 8 - 1);
    }

    void AddDraw(GLuint program, GLuint first, GLuint second, size_t start)
    {
        if (indices.size() > start)
            draws.push_back({program, {first, second}, GLsizei(start), GLsizei(indices.size() - start)});
    }

    // Every patch inside the view at the level of detail the camera gives it (as the terrain
    // benchmarks' plain frame chooses), its heights placed on the processor; coloured by the
    // level that covers the whole terrain.
    void AddTerrain(Terrain* terrain, Camera* camera)
    {
        TerrainCache* cache = camera->terraincache;
        if (!cache || cache->levels.empty() || !terrain->normalmap)
            return;
        const Vec3 eye = camera->GetPosition(true), scale = terrain->scale;
        const float extent[2] = {float(terrain->resolution) * scale.x, float(terrain->resolution) * scale.z};
        const Mat4& m = projectioncamera;
        float planes[6][4];
        for (int32_t p = 0; p < 6; ++p)
            for (int32_t row = 0; row < 4; ++row)
                planes[p][row] = m.rows[row][3] + (p % 2 ? -1.0f : 1.0f) * m.rows[row][p / 2];
        const size_t start = indices.size();
        for (TerrainPatch* patch : terrain->patches)
        {
            const AABB box = patch->GetAABB(Entity::GlobalAABB);
            bool inside = true;
            for (const auto& plane : planes)
            {
                const float x = plane[0] >= 0.0f ? box.max.x : box.min.x;
                const float y = plane[1] >= 0.0f ? box.max.y : box.min.y;
                const float z = plane[2] >= 0.0f ? box.max.z : box.min.z;
                inside = inside && plane[0] * x + plane[1] * y + plane[2] * z + plane[3] >= 0.0f;
            }
            if (!inside)
                continue;
            std::vector<float> records[TerrainPatch::LevelCount];
            QueuePlainPatch({box.min, box.max, box.center, patch->origin.x, patch->origin.z}, eye, scale, records);
            int32_t level = 0;
            while (records[level].empty())
                ++level;
            Surface* mesh = terrain->lodsurfaces[level];
            const uint32_t base = uint32_t(vertices.size() / 8);
            for (int32_t v = 0; v < mesh->CountVertices(); ++v)
            {
                const Vec3 local = mesh->GetVertexPosition(v);
                const float x = (local.x + patch->origin.x) * scale.x, z = (local.z + patch->origin.z) * scale.z;
                AddVertex(Vec3(x, terrain->GetElevation(x, z), z), Vec3(0, 1, 0), x / extent[0] + 0.5f,
                          z / extent[1] + 0.5f);
            }
            for (int32_t i = 0; i < mesh->CountIndices(); ++i)
                indices.push_back(base + uint32_t(mesh->GetIndiceVertex(i)));
        }
        AddDraw(terrainprogram, TextureName(cache->levels[0]->GetColorTexture(0)), TextureName(terrain->normalmap),
                start);
    }

    // The grid points of one of the layer's visible lists, read back from the graphics card; the
    // list's count is a query of the context the camera drew in (the driver's own), which no other
    // context can read.
    static std::vector<iVec2> ReadList(VegetationLayer* layer, VegetationRecord* own, VegetationRecord* counts,
                                       int32_t list)
    {
        static_cast<OpenGL2Context*>(counts->context)->Activate();
        const int64_t count = std::min<int64_t>(counts->queries[list]->GetResult(), layer->maxinstances);
        static_cast<OpenGL2Context*>(Context::GetCurrent())->Activate();
        std::vector<uint32_t> cells(size_t(std::max<int64_t>(count, 0)));
        glBindBuffer(GL_ARRAY_BUFFER, own->buffers[list]->GetName());
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(cells.size() * 4), cells.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const int32_t n = layer->cellresolution;
        std::vector<iVec2> points;
        for (uint32_t c : cells)
            points.push_back(iVec2(int32_t(own->gridoffset.x) + int32_t(c) % n, int32_t(own->gridoffset.y) + int32_t(c) / n));
        return points;
    }

    void AddLayer(VegetationLayer* layer, Camera* camera)
    {
        // The counts of the context the camera drew in, whichever the driver draws in.
        VegetationRecord* own = VegetationRecord::Find(layer, camera, nullptr);
        VegetationRecord* counts = nullptr;
        for (VegetationRecord* record : layer->records)
            if (record->camera == camera && record->context)
                counts = record;
        if (!layer->model || !own || !counts || !own->buffers[0])
            return;
        const std::vector<iVec2> near = ReadList(layer, own, counts, VegetationRecord::Near);
        for (int32_t s = 0; s < layer->model->CountSurfaces() && size_t(s) < layer->drawmaterials.size(); ++s)
        {
            Surface* surface = layer->model->GetSurface(s);
            Material* material = layer->drawmaterials[size_t(s)];
            const size_t start = indices.size();
            for (const iVec2& point : near)
            {
                const Mat4 place = layer->GetInstanceMatrix(point.x, point.y);
                const uint32_t base = uint32_t(vertices.size() / 8);
                for (int32_t v = 0; v < surface->CountVertices(); ++v)
                {
                    const Vec2 uv = surface->GetVertexTexCoords(v);
                    AddVertex(place * surface->GetVertexPosition(v), Turn(place, surface->GetVertexNormal(v)).Normalize(),
                              uv.x, uv.y);
                }
                for (int32_t i = 0; i < surface->CountIndices(); ++i)
                    indices.push_back(base + uint32_t(surface->GetIndiceVertex(i)));
            }
            AddDraw(modelprogram, TextureName(material ? material->textures[0] : nullptr), 0, start);
        }
        if (layer->billboardsenabled && layer->billboardbuffers[0] && layer->billboardbuffers[1])
            AddBillboards(layer, camera, ReadList(layer, own, counts, VegetationRecord::Far));
    }

    // Each far instance's quad as the billboard shader places it: the upright one facing the
    // camera, or the flat one when the camera looks down steeply, covering the outline of the
    // atlas level its pixels reach; side views in one row of the atlas.
    void AddBillboards(VegetationLayer* layer, Camera* camera, const std::vector<iVec2>& far)
    {
        const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
        const Vec3 eye = camera->GetPosition(true);
        const float views = float(VegetationLayer::BillboardViews);
        const float texels = float(layer->billboardbuffers[1]->GetColorTexture(0)->GetWidth());
        size_t starts[2] = {indices.size(), 0};
        std::vector<uint32_t> flat;
        for (const iVec2& point : far)
        {
            const Mat4 place = layer->GetInstanceMatrix(point.x, point.y);
            const float s = Vec3(place.rows[0][0], place.rows[0][1], place.rows[0][2]).Length();
            const Vec3 centre = place * box.center;
            Vec3 look = centre - eye;
            look = look.Length() > 0.0f ? look.Normalize() : Vec3(0, 0, 1);
            const bool top = -look.y > 0.866f;
            const Vec3 local(place.rows[0].xyz().Dot(look), place.rows[1].xyz().Dot(look), place.rows[2].xyz().Dot(look));
            const float angle = std::atan2(local.x, local.z) * 57.29578f;
            const float view = std::fmod(std::fmod(std::floor(angle / (360.0f / views) + 0.5f), views) + views, views);
            Vec3 right(1, 0, 0);
            if (Vec2(look.x, look.z).Length() > 0.0f)
            {
                const Vec2 h = Vec2(look.x, look.z).Normalize();
                right = Vec3(h.y, 0.0f, -h.x);
            }
            const float size = (top ? std::max(box.size.x, box.size.z) : 2.0f * box.radius) * s;
            const Vec4 a = Clip(centre), b = Clip(centre + right * size);
            float pixels = 0.0f;
            if (a.w > 0.0f && b.w > 0.0f)
                pixels = Vec2((b.x / b.w - a.x / a.w) * 512.0f, (b.y / b.w - a.y / a.w) * 384.0f).Length();
            const int32_t level =
                std::clamp(int32_t(std::floor(std::log2(texels / std::max(pixels, 1e-6f)))) + 3, 0, 8);
            const Vec4 outline = pixels > 0.0f ? layer->billboardoutlines[top ? 1 : 0][level] : Vec4(0, 0, 1, 1);
            const uint32_t base = uint32_t(vertices.size() / 8);
            for (int32_t corner = 0; corner < 4; ++corner)
            {
                const float u = corner == 1 || corner == 2 ? outline.z : outline.x;
                const float v = corner >= 2 ? outline.w : outline.y;
                const Vec3 placed = top ? centre + Turn(place, Vec3(u - 0.5f, 0.0f, 0.5f - v) * (size / s))
                                        : centre + (right * (u - 0.5f) + Vec3(0.0f, 0.5f - v, 0.0f)) * size;
                AddVertex(placed, -look, top ? u : (view + u) / views, v);
            }
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                (top ? flat : indices).push_back(base + i);
        }
        AddDraw(billboardprogram, TextureName(layer->billboardbuffers[0]->GetColorTexture(0)),
                TextureName(layer->billboardbuffers[0]->GetColorTexture(1)), starts[0]);
        starts[1] = indices.size();
        indices.insert(indices.end(), flat.begin(), flat.end());
        AddDraw(billboardprogram, TextureName(layer->billboardbuffers[1]->GetColorTexture(0)),
                TextureName(layer->billboardbuffers[1]->GetColorTexture(1)), starts[1]);
    }
};

} // namespace Tandrevel
