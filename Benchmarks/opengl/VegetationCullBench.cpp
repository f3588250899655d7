// A vegetation layer's culling pass at the defaults (62,500 candidates, a box model) beside plain GL
// running the same program with the same uniforms and textures into its own feedback buffers, and
// beside a plain processor loop doing the same tests on the same candidates. Each side waits for
// its counts. Then its drawing pass of 256 kept instances beside plain glDrawElementsInstanced of
// the same surface with the same program, uniforms, textures and attributes; each side waits for
// its pixels.
#include "../terrain/PlainTerrain.h"
#include "BoxModel.h"
#include "GLStage.h"
#include "GLUniforms.h"
#include "VegetationLayerSample.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "graphics/Camera.h"
#include "graphics/FeedbackBuffer.h"
#include "graphics/FeedbackQuery.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2VertexArray.h"
#include "opengl/OpenGL4Camera.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationRecord.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The height map, the normal map and the plain processor ground share this size, so the samples
// index the same texel on each side.
constexpr int32_t CullResolution = 256;

// A hilly 256 terrain of cell 4 with its height and normal maps filled, a layer of a box model at
// the default settings and a camera over it, culled once so that the plain side can copy its
// uniforms and texture bindings.
struct CullStage
{
    World* world = nullptr;
    Terrain* terrain = nullptr;
    VegetationLayerSample* layer = nullptr;
    Camera* camera = nullptr;
    // Kept after the upload because PlainCPUCullPass reads its ground from these heights, the ones
    // the terrain was given.
    std::vector<uint16_t> samples;
    GLuint program = 0;
    GLuint buffers[2] = {};
    GLuint queries[2] = {};
    // The 2D textures found on units 5, 6 and 7 after the first cull, in that order.
    GLuint textures[3] = {};
    GLUniforms values;
    // Looked up apart from the other uniforms because the two bands need different values, while
    // the copied set holds one.
    GLint viewrange = -1;
    int32_t passes = 0;

    CullStage()
    {
        GetGLStage();
        world = World::Create();
        terrain = Terrain::Create(CullResolution);
        // PlainCPUCullPass repeats this scale as the constants 4, 60, 4. Change both together, or
        // its heights and slopes no longer match the terrain's.
        terrain->SetScale(4, 60, 4);
        samples = HillSamples(CullResolution, 20000, 12000, 0.05, 0.04);
        std::copy(samples.begin(), samples.end(), terrain->heights);
        terrain->heightmap->SetPixels(terrain->heights);
        std::vector<uint8_t> texels(size_t(CullResolution) * CullResolution * 4);
        for (int32_t z = 0; z < CullResolution; ++z)
            for (int32_t x = 0; x < CullResolution; ++x)
            {
                // Each component goes from -1..1 to 0..255. A normal straight up, (0, 1, 0), is
                // stored as 128, 255, 128, since 0 maps to 127.5 and lround rounds that away from
                // zero.
                const Vec3 n = terrain->GetTexelNormal(x, z);
                uint8_t* t = &texels[(size_t(z) * CullResolution + size_t(x)) * 4];
                t[0] = uint8_t(std::lround((n.x * 0.5f + 0.5f) * 255.0f));
                t[1] = uint8_t(std::lround((n.y * 0.5f + 0.5f) * 255.0f));
                t[2] = uint8_t(std::lround((n.z * 0.5f + 0.5f) * 255.0f));
                t[3] = 255;
            }
        terrain->normalmap->SetPixels(texels.data());
        layer = new VegetationLayerSample(terrain);
        Model* box = MakeBoxModel(Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 3.0f, 0.5f));
        layer->SetModel(box);
        // Gives up the stage's own reference; later code reaches the model through layer->model.
        box->Release();
        camera = Camera::Create();
        camera->SetPosition(0, 60, 0);
        camera->SetRotation(20, 30, 0);
        // This cull has to come before the copying below, which reads the program's uniforms and
        // the texture bindings as the pass leaves them.
        layer->Cull(camera);
        Wait(layer);

        program = static_cast<OpenGL2Shader*>(layer->cullshader)->program;
        for (int32_t unit = 0; unit < 3; ++unit)
        {
            // GL_TEXTURE_BINDING_2D reports the active unit's texture, so the unit is selected
            // before each query. Nothing may bind to units 5 to 7 between the cull and this loop.
            glActiveTexture(GLenum(GL_TEXTURE5 + unit));
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            textures[unit] = GLuint(bound);
        }
        glActiveTexture(GL_TEXTURE0);
        values = GLUniforms(program);
        viewrange = glGetUniformLocation(program, "viewrange");
        glGenBuffers(2, buffers);
        for (GLuint buffer : buffers)
        {
            glBindBuffer(GL_TEXTURE_BUFFER, buffer);
            // Room for 65,536 values of 4 bytes, one for each point of 8 draws of 8,192. A full
            // buffer would stop the capture, and the written count would then fall short of the
            // points that passed.
            glBufferData(GL_TEXTURE_BUFFER, 65536 * 4, nullptr, GL_DYNAMIC_COPY);
        }
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
        glGenQueries(2, queries);
        // The instances needed to cover the grid at 8,192 points each: 250 x 250 is 62,500, and
        // 62,500 / 8,192 is 7.63, so 8. The last instance runs past the grid's end.
        passes = int32_t(std::ceil(float(layer->cellresolution * layer->cellresolution) / 8192.0f));
    }

    // The engine's counts, which wait for its pass to finish.
    static void Wait(VegetationLayerSample* layer)
    {
        // A record without a context is passed over. Asking for a query's result blocks until GL
        // has it, which is what makes this a wait.
        for (VegetationRecord* record : layer->records)
            if (record->context)
                for (FeedbackQuery* query : record->queries)
                    benchmark::DoNotOptimize(query->GetResult());
    }
};

// Built on first use and never deleted, so the references and pointers the pass structs take from
// it hold until the process ends.
CullStage& GetCullStage()
{
    static CullStage* stage = new CullStage;
    return *stage;
}

// The candidates one cull keeps near (drawn as models) and far (as billboards).
using Kept = std::array<int64_t, 2>;

// The layer's cull for the camera, waited for.
Kept EngineCull()
{
    CullStage& stage = GetCullStage();
    stage.layer->Cull(stage.camera);
    CullStage::Wait(stage.layer);
    Kept kept{};
    // The counts are assigned, not summed, so a second record with a context would replace the
    // first one's. The stage culls this layer with a single camera.
    for (VegetationRecord* record : stage.layer->records)
        if (record->context)
            for (int32_t band : {VegetationRecord::Near, VegetationRecord::Far})
                kept[size_t(band)] = record->queries[size_t(band)]->GetResult();
    return kept;
}

// The same program over the same candidates into feedback buffers of its own, one pass a band.
struct PlainGLCullPass
{
    CullStage& stage = GetCullStage();
    // The near band runs past the billboard distance by two fade lengths and 1.25 radii, and the
    // far band starts at that distance, so they overlap. With a distance of 50, a fade of 5 and a
    // radius of 2, near ends at 62.5, and a candidate at 55 counts in both.
    float bands[2][2] = {{0.0f, stage.layer->billboarddistance + 2 * stage.layer->fadelength +
                                    stage.layer->model->GetAABB(Entity::RecursiveAABB).radius * 1.25f},
                         {stage.layer->billboarddistance, stage.layer->viewrange}};

    Kept Run() const
    {
        glUseProgram(stage.program);
        // Uniform calls act on the program in use, so this follows glUseProgram. It also precedes
        // the band's viewrange below, which would otherwise be overwritten by the copied value.
        stage.values.Apply();
        for (int32_t unit = 0; unit < 3; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE5 + unit));
            glBindTexture(GL_TEXTURE_2D, stage.textures[unit]);
        }
        glActiveTexture(GL_TEXTURE0);
        // The points are wanted for their captured output alone, so nothing is rasterised. It is
        // turned off again after the passes, or later draws would leave no pixels.
        glEnable(GL_RASTERIZER_DISCARD);
        for (int32_t pass = 0; pass < 2; ++pass)
        {
            glUniform2fv(stage.viewrange, 1, bands[pass]);
            // The buffer has to be bound before the feedback begins, as GL does not allow the
            // binding to change while it is active.
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, stage.buffers[pass]);
            glBeginTransformFeedback(GL_POINTS);
            glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, stage.queries[pass]);
            glDrawArraysInstanced(GL_POINTS, 0, 8192, stage.passes);
            glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
            glEndTransformFeedback();
        }
        glDisable(GL_RASTERIZER_DISCARD);
        Kept kept{};
        // Results are read after both passes are issued, so the second pass does not sit behind a
        // wait for the first.
        for (size_t pass = 0; pass < 2; ++pass)
        {
            GLuint count = 0;
            glGetQueryObjectuiv(stage.queries[pass], GL_QUERY_RESULT, &count);
            kept[pass] = count;
        }
        return kept;
    }
};

// The same tests on the processor: placement, ground, bands and the frustum, per candidate.
struct PlainCPUCullPass
{
    // The fields below are initialised in the order they are declared, and many read stage or
    // layer, so these two stay first.
    CullStage& stage = GetCullStage();
    VegetationLayerSample* layer = stage.layer;
    const Plain ground{stage.samples, CullResolution, 4, 60, 4};
    const std::vector<float>& variation = layer->variationdata;
    const int32_t n = layer->cellresolution;
    // The grid corner comes from the record the stage's cull made for this camera. It is copied
    // once, so the camera must not move during the pass's life.
    const Vec2 offset = VegetationRecord::Find(layer, stage.camera, nullptr)->gridoffset;
    const Vec3 eye = stage.camera->GetPosition(true);
    const AABB box = layer->model->GetAABB(Entity::LocalAABB);
    std::vector<Plane> planes;
    const float bd = layer->billboarddistance;
    // The same sum as the near band's end in PlainGLCullPass; the two have to change together.
    const float nearend =
        bd + 2 * layer->fadelength + layer->model->GetAABB(Entity::RecursiveAABB).radius * 1.25f;
    // Mutable so that the const Run can fill them. Clearing keeps their capacity, so repeated runs
    // reuse the memory instead of allocating it again.
    mutable std::vector<uint32_t> lists[2];

    PlainCPUCullPass()
    {
        // Planes are copied by value, so the timed loop reads a flat array and does not follow the
        // face pointers.
        for (Face* face : stage.camera->frustum->faces)
            planes.push_back(face->plane);
    }

    Kept Run() const
    {
        lists[0].clear();
        lists[1].clear();
        for (int32_t c = 0; c < n * n; ++c)
        {
            // The index counts along rows: with n = 250, candidate 251 is column 1 of row 1, then
            // moved by the grid's corner.
            const int32_t x = int32_t(offset.x) + c % n, z = int32_t(offset.y) + c / n;
            // Picks one of 16 x 16 variations that repeat over the world. Adding 16 after the
            // first remainder keeps negative cells in range: x = -3 gives -3, then 13. Rows are
            // shifted by 8 first, so z = -3 gives 5.
            const int32_t cx = ((x % 16) + 16) % 16, cz = (((z + 8) % 16) + 16) % 16;
            // Each variation is 16 floats: rotation axes from 0, 4 and 8, the shift within the
            // cell at 12 and 14, and the number that sets the scale at 15.
            const float* e = &variation[(size_t(cz) * 16 + size_t(cx)) * 16];
            // A stored 0 gives a scale of 0.75 and a stored 1 gives 1.25.
            const float s = 0.75f + 0.5f * e[15];
            const float px = float(x) * 4 + e[12], pz = float(z) * 4 + e[14];
            const float py = ground.Elevation(px, pz);
            const float slope = ground.Slope(px, pz);
            // The slope and height limits are constants here, not read from the layer. If the
            // layer's own limits differ and change what is kept, SameKept refuses the run.
            if (slope < 0 || slope > 25 || py < 0 || py > 10000)
                continue;
            const float distance = std::sqrt((px - eye.x) * (px - eye.x) + (py - eye.y) * (py - eye.y) +
                                             (pz - eye.z) * (pz - eye.z));
            bool inside = true;
            // A box is rejected when its eight corners all lie in front of one plane. Both loops
            // stop early: at the first corner that is not outside, and at the first plane that
            // rejects. A box beyond the frustum's edge but not wholly outside a single plane is
            // still kept.
            for (size_t p = 0; p < planes.size() && inside; ++p)
            {
                bool outside = true;
                for (int32_t k = 0; k < 8 && outside; ++k)
                {
                    // The three bits of k choose max or min on each axis: k = 5 takes max x, min
                    // y, max z.
                    const float lx = k & 1 ? box.max.x : box.min.x, ly = k & 2 ? box.max.y : box.min.y,
                                lz = k & 4 ? box.max.z : box.min.z;
                    const float wx = (lx * e[0] + ly * e[4] + lz * e[8]) * s + px;
                    const float wy = (lx * e[1] + ly * e[5] + lz * e[9]) * s + py;
                    const float wz = (lx * e[2] + ly * e[6] + lz * e[10]) * s + pz;
                    // Positive is the outer side of a plane; a corner exactly on it counts as
                    // inside.
                    outside = planes[p].a * wx + planes[p].b * wy + planes[p].c * wz + planes[p].d > 0;
                }
                inside = !outside;
            }
            if (!inside)
                continue;
            // Two separate tests, not an else, because a candidate in the overlap belongs to both
            // lists.
            if (distance <= nearend)
                lists[0].push_back(uint32_t(c));
            if (distance >= bd && distance <= layer->viewrange)
                lists[1].push_back(uint32_t(c));
        }
        benchmark::DoNotOptimize(lists[0].data());
        return {int64_t(lists[0].size()), int64_t(lists[1].size())};
    }
};

// A side keeps the candidates the layer's cull keeps in both bands, some of them, or the
// benchmark is refused: a cull that tests nothing keeps nothing, fast.
bool SameKept(benchmark::State& state, const Kept& side)
{
    const Kept engine = EngineCull();
    // Set before the comparison, so the counts are recorded for a refused run too.
    state.counters["near"] = double(side[0]);
    state.counters["far"] = double(side[1]);
    if (engine == side && engine[0] + engine[1] > 0)
        return true;
    state.SkipWithError(("the layer keeps " + std::to_string(engine[0]) + " and " +
                         std::to_string(engine[1]) + ", this side " + std::to_string(side[0]) + " and " +
                         std::to_string(side[1]))
                            .c_str());
    return false;
}

void VegetationCull(benchmark::State& state)
{
    // The comparison runs before the timed loop, so its culls are not in the measured time.
    if (!SameKept(state, PlainGLCullPass().Run()))
        return;
    for (auto _ : state)
        EngineCull();
    // The 250 x 250 grid, so the rate reads as candidates tested, whether kept or not.
    state.SetItemsProcessed(state.iterations() * 62500);
}
BENCHMARK(VegetationCull)->Unit(benchmark::kMillisecond);
// The same run again, paired with the processor loop.
BENCHMARK(VegetationCull)->Name("VegetationCullBesideProcessor")->Unit(benchmark::kMillisecond);

void PlainGLCull(benchmark::State& state)
{
    // Built once outside the loop: the bands are worked out here and not in the measured time.
    const PlainGLCullPass pass;
    if (!SameKept(state, pass.Run()))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.Run());
    state.SetItemsProcessed(state.iterations() * 62500);
}
BENCHMARK(PlainGLCull)->Unit(benchmark::kMillisecond);

void PlainCPUCull(benchmark::State& state)
{
    // Construction copies the planes and finds the record; the timed runs then do the tests alone.
    // The run inside SameKept also grows the lists before timing starts.
    const PlainCPUCullPass pass;
    if (!SameKept(state, pass.Run()))
        return;
    for (auto _ : state)
        pass.Run();
    state.SetItemsProcessed(state.iterations() * 62500);
}
BENCHMARK(PlainCPUCull)->Unit(benchmark::kMillisecond);

// A second layer on the culling stage's terrain: view range 32 and spacing 4 make a window of 16 by
// 16 candidates, which a camera straight above keeps all of, billboards off. Drawn once, so that
// the plain side can copy the program's uniforms, the textures and the surface's buffers.
struct InstanceDrawStage
{
    VegetationLayerSample* layer = nullptr;
    Camera* camera = nullptr;
    GLuint program = 0;
    GLUniforms values;
    // textures[k] belongs to unit Units[k], not to unit k.
    static constexpr int32_t Units[4] = {0, 5, 6, 7};
    GLuint textures[4] = {};
    // What glVertexAttribPointer needs for one of the surface's arrays, copied out so that the
    // plain draw does not go through the engine's objects.
    struct Array
    {
        GLuint location;
        GLuint buffer;
        GLint components;
        GLenum type;
        bool normalised;
    };
    std::vector<Array> arrays;
    GLuint indexbuffer = 0;
    GLsizei indexcount = 0;
    GLenum indextype = GL_UNSIGNED_SHORT;
    // The near band's feedback buffer, which holds one unsigned integer for each kept candidate.
    GLuint instances = 0;
    int64_t kept = 0;

    InstanceDrawStage()
    {
        CullStage& cull = GetCullStage();
        layer = new VegetationLayerSample(cull.terrain);
        Model* box = MakeBoxModel(Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 3.0f, 0.5f));
        layer->SetModel(box);
        box->Release();
        layer->SetSpacing(4);
        // A window of 32 to either side at spacing 4 is 64 / 4 = 16 candidates across, so 256 in
        // total.
        layer->SetViewRange(32);
        // Steep ground would otherwise drop candidates and bring the count below 256.
        layer->SetSlopeRange(0, 90);
        // The camera stands at a height of 300, so the near band has to reach well past that for
        // the ground below to count as near.
        layer->SetBillboardDistance(1000);
        layer->billboardsenabled = false;
        camera = Camera::Create();
        camera->SetProjectionMode(Camera::Orthographic);
        camera->SetZoom(5);
        camera->SetRange(1, 1000);
        camera->SetPosition(0, 300, 0);
        camera->SetRotation(90, 0, 0);
        Context* context = GetGLStage().context;
        // No Render call sets this camera up, so its projection is applied and it is made current
        // by hand before the cull and the draw that use it.
        static_cast<OpenGL4Camera*>(camera)->ApplyProjection(context);
        Camera::current = camera;
        layer->Cull(camera);
        for (VegetationRecord* record : layer->records)
            if (record->context)
                kept = record->queries[VegetationRecord::Near]->GetResult();
        // Drawn after the cull that fills its instances and before the copying below, which reads
        // the material, uniforms and bindings this draw leaves.
        layer->Draw(camera);

        Material* material = layer->drawmaterials[0];
        program = static_cast<OpenGL2Shader*>(material->GetShader(0))->program;
        values = GLUniforms(program);
        for (int32_t k = 0; k < 4; ++k)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + Units[k]));
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            textures[k] = GLuint(bound);
        }
        glActiveTexture(GL_TEXTURE0);
        Surface* surface = layer->model->GetSurface(0);
        for (VertexArray* array : surface->arrays)
            if (auto* gl = static_cast<OpenGL2VertexArray*>(array); gl && gl->buffer)
                arrays.push_back(
                    {GLuint(gl->location), gl->buffer, gl->components,
                     gl->type == VertexArray::UnsignedByte ? GLenum(GL_UNSIGNED_BYTE) : GLenum(GL_FLOAT),
                     gl->type == VertexArray::UnsignedByte});
        indexbuffer = static_cast<OpenGL2IndiceArray*>(surface->indices)->buffer;
        indexcount = surface->CountIndices();
        indextype = surface->bytesperindice == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        // The layer is culled in this constructor and not by the draw benchmarks, so they draw
        // from the buffer this cull filled.
        instances =
            VegetationRecord::Find(layer, camera, nullptr)->buffers[VegetationRecord::Near]->GetName();
    }
};

InstanceDrawStage& GetInstanceDrawStage()
{
    static InstanceDrawStage* stage = new InstanceDrawStage;
    return *stage;
}

void VegetationDraw(benchmark::State& state)
{
    InstanceDrawStage& stage = GetInstanceDrawStage();
    // No return is needed: after SkipWithError the loop over state runs no iterations, and the
    // items processed come to 0.
    if (stage.kept != 256)
        state.SkipWithError(
            ("the camera keeps " + std::to_string(stage.kept) + " candidates, not 256").c_str());
    for (auto _ : state)
    {
        stage.layer->Draw(stage.camera);
        // Without this the loop would time the handing over of commands and not the drawing.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(VegetationDraw)->Unit(benchmark::kMicrosecond);

void PlainInstancedDraw(benchmark::State& state)
{
    InstanceDrawStage& stage = GetInstanceDrawStage();
    // The instances the plain draw takes are the ones the layer's cull kept.
    if (stage.kept != 256)
        state.SkipWithError(
            ("the camera keeps " + std::to_string(stage.kept) + " candidates, not 256").c_str());
    for (auto _ : state)
    {
        glUseProgram(stage.program);
        stage.values.Apply();
        for (int32_t k = 0; k < 4; ++k)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + InstanceDrawStage::Units[k]));
            glBindTexture(GL_TEXTURE_2D, stage.textures[k]);
        }
        glActiveTexture(GL_TEXTURE0);
        for (const InstanceDrawStage::Array& array : stage.arrays)
        {
            // glVertexAttribPointer records the buffer bound at the time of the call, so each
            // array is bound before its attribute is described.
            glBindBuffer(GL_ARRAY_BUFFER, array.buffer);
            glEnableVertexAttribArray(array.location);
            glVertexAttribPointer(array.location, array.components, array.type, array.normalised, 0, nullptr);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stage.indexbuffer);
        glBindBuffer(GL_ARRAY_BUFFER, stage.instances);
        glEnableVertexAttribArray(3);
        // The integer form hands the shader the candidate's index unchanged; glVertexAttribPointer
        // would convert it to a float.
        glVertexAttribIPointer(3, 1, GL_UNSIGNED_INT, 0, nullptr);
        // A divisor of 1 moves to the next index once per instance instead of once per vertex, so
        // the whole box shares one candidate.
        glVertexAttribDivisor(3, 1);
        // With an element buffer bound, the null pointer is an offset of 0 into it. The 256
        // matches the count checked above.
        glDrawElementsInstanced(GL_TRIANGLES, stage.indexcount, stage.indextype, nullptr, 256);
        // The divisor stays with the attribute until changed, so it is reset before a later draw
        // can use location 3 for per-vertex data.
        glVertexAttribDivisor(3, 0);
        glDisableVertexAttribArray(3);
        for (const InstanceDrawStage::Array& array : stage.arrays)
            glDisableVertexAttribArray(array.location);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(PlainInstancedDraw)->Unit(benchmark::kMicrosecond);

} // namespace
