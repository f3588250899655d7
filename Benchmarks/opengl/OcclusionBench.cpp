// The occlusion pass, the polling of query results and the records' lifetime against the plain
// GL calls that do the same work with the same program and box.
#include "../SameWork.h"
#include "GLStage.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "scene/Pivot.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Records = 1000;

// A camera with 1,000 entity records, each for a small box of its own in clip space (the
// projection is the identity), and the engine's occlusion shader.
struct OcclusionStage
{
    BenchCamera* camera = nullptr;
    Shader* shader = nullptr;
    std::vector<Pivot*> owners;
    std::vector<OcclusionQuery*> records;

    OcclusionStage()
    {
        GLStage& stage = GetGLStage();
        stage.driver->projectioncameramatrix = Mat4();
        shader = Shader::Load("Shaders/Misc/occlusionquery.shader");
        stage.driver->builtinshaders[GraphicsDriver::OcclusionQueryShader] = shader;
        camera = new BenchCamera;
        for (int32_t i = 0; i < Records; ++i)
        {
            Pivot* owner = Pivot::Create();
            OcclusionQuery* record = owner->GetOcclusionQuery(camera);
            float x = float(i % 40) / 20.0f - 1.0f;
            float y = float(i / 40) / 12.5f - 1.0f;
            record->box = AABB(Vec3(x, y, 0.0f), Vec3(x + 0.02f, y + 0.02f, 0.1f));
            owners.push_back(owner);
            records.push_back(record);
        }
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
};

OcclusionStage& GetOcclusionStage()
{
    static OcclusionStage stage;
    return stage;
}

// Ready again: a pass skips records whose last result is still outstanding.
void ResetAll(OcclusionStage& stage)
{
    for (OcclusionQuery* record : stage.records)
        record->Reset();
}

// The camera's occlusion pass over every record.
void EnginePass()
{
    OcclusionStage& stage = GetOcclusionStage();
    ResetAll(stage);
    stage.camera->querylists[0] = stage.records;
    stage.camera->RunOcclusionQueries();
}

// The same pass in plain GL calls: each record's box drawn in its query.
struct PlainPass
{
    OcclusionStage& stage = GetOcclusionStage();
    Surface* box = stage.camera->boxsurfaces[0];
    std::vector<GLuint> ids;
    std::vector<float> matrices;

    PlainPass()
    {
        for (OcclusionQuery* record : stage.records)
        {
            ids.push_back(static_cast<OpenGL2OcclusionQuery*>(record)->id);
            Vec3 size = record->box.max - record->box.min;
            const Vec3& c = record->box.center;
            matrices.insert(matrices.end(),
                            {size.x, 0, 0, 0, 0, size.y, 0, 0, 0, 0, size.z, 0, c.x, c.y, c.z, 1});
        }
    }

    void Run() const
    {
        ResetAll(stage);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-1.0f, -1.0f);
        glDisable(GL_CULL_FACE);
        box->Enable(0, 0);
        Shader::SetCurrent(stage.shader);
        stage.shader->Enable();
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        GLint location = glGetUniformLocation(GLuint(program), "entitymatrix");
        GLsizei count = box->CountIndices();
        for (size_t i = 0; i < ids.size(); ++i)
        {
            glUniformMatrix4fv(location, 1, GL_FALSE, &matrices[i * 16]);
            glBeginQuery(GL_ANY_SAMPLES_PASSED, ids[i]);
            glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
            glEndQuery(GL_ANY_SAMPLES_PASSED);
        }
        stage.shader->Disable();
        box->Disable();
        glDisable(GL_POLYGON_OFFSET_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
    }
};

// The records whose boxes a pass found samples of.
int32_t Passed(const std::function<void()>& pass)
{
    pass();
    glFinish();
    int32_t passed = 0;
    for (OcclusionQuery* record : GetOcclusionStage().records)
    {
        GLuint result = 0;
        glGetQueryObjectuiv(static_cast<OpenGL2OcclusionQuery*>(record)->id, GL_QUERY_RESULT, &result);
        passed += result != 0;
    }
    return passed;
}

// The shader is there and both passes find the same boxes, some of them, or the benchmark is
// refused: a pass that draws no box answers no query.
bool SamePasses(benchmark::State& state)
{
    if (!GetOcclusionStage().shader)
    {
        state.SkipWithError("no occlusion shader");
        return false;
    }
    const PlainPass plain;
    return SameWork(state, Passed(EnginePass), Passed([&] { plain.Run(); }), "boxes found by queries");
}

void OcclusionPass(benchmark::State& state)
{
    if (!SamePasses(state))
        return;
    for (auto _ : state)
        EnginePass();
    glFinish();
    state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(OcclusionPass)->Unit(benchmark::kMicrosecond);

void GLOcclusionQueries(benchmark::State& state)
{
    if (!SamePasses(state))
        return;
    const PlainPass plain;
    for (auto _ : state)
        plain.Run();
    glFinish();
    state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(GLOcclusionQueries)->Unit(benchmark::kMicrosecond);

// Every record ended and its result available: each poll asks GL whether the result is there
// and reads it.
void PrepareWaiting(OcclusionStage& stage)
{
    ResetAll(stage);
    stage.camera->querylists[0] = stage.records;
    stage.camera->RunOcclusionQueries();
    glFinish();
}

// Every poll found its result there and read it, or the benchmark is refused: a record without
// its query asks nothing.
void CheckReady(benchmark::State& state, int32_t ready)
{
    if (ready != Records)
        state.SkipWithError(
            (std::to_string(ready) + " of " + std::to_string(Records) + " results read").c_str());
}

void OcclusionQueryPoll(benchmark::State& state)
{
    OcclusionStage& stage = GetOcclusionStage();
    if (!stage.shader)
    {
        state.SkipWithError("no occlusion shader");
        return;
    }
    PrepareWaiting(stage);
    int32_t ready = 0;
    for (auto _ : state)
    {
        ready = 0;
        for (OcclusionQuery* record : stage.records)
        {
            static_cast<OpenGL2OcclusionQuery*>(record)->pending = true;
            ready += record->GetState() == OcclusionQuery::ResultReady;
        }
        benchmark::DoNotOptimize(ready);
    }
    CheckReady(state, ready);
    state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(OcclusionQueryPoll)->Unit(benchmark::kMicrosecond);

void GLGetQueryObject(benchmark::State& state)
{
    OcclusionStage& stage = GetOcclusionStage();
    if (!stage.shader)
    {
        state.SkipWithError("no occlusion shader");
        return;
    }
    PrepareWaiting(stage);
    std::vector<GLuint> ids;
    for (OcclusionQuery* record : stage.records)
        ids.push_back(static_cast<OpenGL2OcclusionQuery*>(record)->id);
    int32_t ready = 0;
    for (auto _ : state)
    {
        ready = 0;
        for (GLuint id : ids)
        {
            GLint available = 0;
            glGetQueryObjectiv(id, GL_QUERY_RESULT_AVAILABLE, &available);
            GLuint result = 0;
            if (available)
                glGetQueryObjectuiv(id, GL_QUERY_RESULT, &result);
            ready += available != 0;
            benchmark::DoNotOptimize(result);
        }
    }
    CheckReady(state, ready);
    state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(GLGetQueryObject)->Unit(benchmark::kMicrosecond);

// 10,000 records made for a camera, scheduled for its pass as a frame's culling does, and released
// with the camera.
void OcclusionQueryLifetime(benchmark::State& state)
{
    GetGLStage();
    const auto count = size_t(state.range(0));
    static std::vector<Pivot*> owners;
    while (owners.size() < count)
        owners.push_back(Pivot::Create());
    for (auto _ : state)
    {
        auto* camera = new BenchCamera;
        for (size_t i = 0; i < count; ++i)
            camera->querylists[0].push_back(owners[i]->GetOcclusionQuery(camera));
        camera->Release();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(OcclusionQueryLifetime)->Arg(10000)->Unit(benchmark::kMillisecond);

// The GL calls of the same records: each query object made and deleted on its own, as the
// records make and delete theirs.
void GLGenDeleteQueries(benchmark::State& state)
{
    GetGLStage();
    std::vector<GLuint> ids(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (GLuint& id : ids)
            glGenQueries(1, &id);
        for (GLuint& id : ids)
            glDeleteQueries(1, &id);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GLGenDeleteQueries)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
