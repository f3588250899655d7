// The OpenGL 4 camera's lighting pass with shadowed lights, every spot map already drawn (its
// redraw flags clear), against the plain GL calls that do the same work with the same programs,
// textures and uniforms. The directional light renders its atlas in every lighting pass, so both
// sides draw it: the plain side with the shadow program, every caster into each stage's tile.
#include "GLStage.h"
#include "PlainLitOutput.h"
#include "PlainScreenQuad.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Buffer.h"
#include "graphics/SpotLight.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Both sides draw at this size: it sets the engine's target, the plain output, the pixel
// projection and the byte count of the image comparison, so a change reaches them together.
constexpr int32_t LitWidth = 320;
constexpr int32_t LitHeight = 240;
// The placement below uses i % 2 and i / 2, so 4 spots form a 2 by 2 grid. The count also sizes
// the plain side's map and value arrays.
constexpr int32_t LitSpots = 4;
constexpr int32_t LitBoxRows = 6;

// A ground 40 units square with 36 unit boxes on it, a directional light (map size 1024) and
// four spot lights looking down on it, all shadowed, at light quality 0 (the sample's). A camera
// looks over it into a 320 by 240 target. One frame draws the spot maps, clearing their flags,
// and leaves the G-buffer; the spot lights are then listed for the lighting pass, kept between
// passes as for a first eye.
struct ShadowedLightingStage
{
    World* world = nullptr;
    OpenGL4Camera* camera = nullptr;
    Buffer* target = nullptr;
    Model* ground = nullptr;
    Model* box = nullptr;
    std::vector<Entity*> boxes;
    OpenGL4DirectionalLight* sun = nullptr;
    std::vector<SpotLight*> spots;
    bool ready = false;

    ShadowedLightingStage()
    {
        GetGLStage();
        world = World::Create();
        world->SetLightQuality(0);
        ground = Model::Box(40.0f, 1.0f, 40.0f);
        // The slab is 1 unit thick and lowered by half of that, so its top lies at height 0, where
        // the unit boxes, raised by 0.5, stand.
        ground->SetPosition(0.0f, -0.5f, 0.0f);
        box = Model::Box(1.0f);
        for (int32_t i = 0; i < LitBoxRows * LitBoxRows; ++i)
        {
            // The first box is the model itself and the rest are its instances, so no extra
            // template is left in the scene. Box 0 lands at (-7.5, -7.5) and box 35 at (7.5, 7.5),
            // 3 units apart along each axis.
            Entity* copy = i == 0 ? box : box->Instance();
            copy->SetPosition(float(i % LitBoxRows) * 3.0f - 7.5f, 0.5f, float(i / LitBoxRows) * 3.0f - 7.5f);
            boxes.push_back(copy);
        }
        sun = static_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
        sun->SetRotation(50.0f, 30.0f, 0.0f);
        sun->SetShadowMapSize(1024);
        for (int32_t i = 0; i < LitSpots; ++i)
        {
            SpotLight* spot = SpotLight::Create();
            // Spot 0 stands at (-5, -5) and spot 3 at (5, 5), so the four cones are spread evenly
            // about the origin.
            spot->SetPosition(float(i % 2) * 10.0f - 5.0f, 8.0f, float(i / 2) * 10.0f - 5.0f);
            spot->SetRotation(90.0f, 0.0f, 0.0f);
            spot->SetRange(20.0f);
            spot->SetConeAngles(40.0f, 30.0f);
            spot->SetColor(1.0f, 0.8f, 0.6f);
            spot->RegisterShadowCaster();
            spots.push_back(spot);
        }
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        camera->occlusionculling = false;
        camera->SetPosition(0.0f, 12.0f, -18.0f);
        camera->SetRotation(35.0f, 0.0f, 0.0f);
        target = Buffer::Create(LitWidth, LitHeight, 1, 1, 0);
        target->Enable();
        camera->Render(nullptr);
        GetGLStage().driver->Finish();
        ready = camera->gbuffer != nullptr;
        for (SpotLight* spot : spots)
        {
            // A spot without a map, or with either flag still set, leaves the stage not ready: the
            // measured passes would then have nothing to sample or would have to render the map as
            // well.
            ready = ready && spot->dynamicshadowmaps[0] && !spot->redraw[1] && !spot->redraw[2];
            // The list entry gets a reference of its own, taken before the spot is pushed.
            spot->AddRef();
            camera->visiblespotlights.push_back(spot);
        }
        // The list is filled once, here, and has to serve each later lighting pass, so the camera
        // must not be back at its first eye when those run.
        camera->eyeindex = 1;
        // The lighting pass starts, as in the frame, with the G-buffer current under the view.
        camera->gbuffer->Enable();
        camera->ApplyProjection(camera->gbuffer);
    }

    // The camera's lighting pass into the target, finished.
    void Light()
    {
        // The G-buffer textures are fetched anew on each call. The camera is made current just for
        // the pass and cleared after it, and the closing glFinish makes a timed iteration include
        // the GPU's work, not just the queuing of commands.
        Buffer* gbuffer = camera->gbuffer;
        Camera::current = camera;
        camera->DrawLighting(gbuffer->GetColorTexture(0), gbuffer->GetColorTexture(1),
                             gbuffer->GetColorTexture(2), gbuffer->GetDepthTexture(), target);
        Camera::current = nullptr;
        glFinish();
    }
};

// Built on the first call and shared by both benchmarks, so either can run alone or first.
// Whatever one of them changes in the scene or the camera, the other sees.
ShadowedLightingStage& GetShadowedLightingStage()
{
    static ShadowedLightingStage stage;
    return stage;
}

void DrawLighting(benchmark::State& state)
{
    ShadowedLightingStage& stage = GetShadowedLightingStage();
    if (!stage.ready)
    {
        state.SkipWithError("no G-buffer or spot maps");
        return;
    }
    for (auto _ : state)
        stage.Light();
    // Looked at after the loop, since a flag standing here means the scene no longer matches the
    // plain side, which samples the spot maps as they were drawn at setup.
    for (SpotLight* spot : stage.spots)
        if (spot->redraw[1] || spot->redraw[2])
            state.SkipWithError("a spot map was flagged for redrawing");
}
BENCHMARK(DrawLighting)->Unit(benchmark::kMillisecond);

// A row scaled to the given length, its fourth component 0, as the camera scales the cone.
Vec4 ScaledRow(const Vec4& row, float length)
{
    // Normalising first drops any scale the row already had: a row of length 2 asked for length 5
    // comes out 5 long, not 10. The zero keeps it a direction, leaving translation to the matrix's
    // last row.
    return Vec4(row.xyz().Normalize() * length, 0.0f);
}

// The pass written plainly: the atlas cleared and every caster drawn into each stage's tile with
// the shadow program and the stage's matrix; then into an output of its own, with the G-buffer
// on units 0 to 3, the directional shadow variant over the whole output with the atlas on unit
// 5, and the spot shadow variant on the cone of each light with its map on unit 5. Uniform values
// come from the camera's last pass, the names are looked up as the calls are made.
struct PlainShadowedLighting
{
    // These two names belong to the engine's own shadow buffer and are not created here, so both
    // sides render into the same atlas and the sizes must be that buffer's.
    GLuint atlas = 0;
    GLuint atlastexture = 0;
    GLint atlaswidth = 0, atlasheight = 0;
    int32_t stages = 0;
    PlainLitOutput lit;
    // Indexed by texture unit: depth first, then the three colour textures.
    GLuint inputs[4] = {};
    GLuint spotmaps[LitSpots] = {};
    GLuint shadow = 0, directional = 0, spot = 0;
    PlainScreenQuad quad;
    // Surfaces and records share an index: 0 is the ground, 1 the boxes. Each caster takes 16
    // floats in its list.
    Surface* surfaces[2] = {};
    std::vector<float> records[2];
    Surface* cone = nullptr;

    // The uniform values.
    Mat4 ortho;
    Mat4 projectioncamera;
    // Arrays per stage have room for four, but just the first `stages` entries of the matrices,
    // places and offsets are filled.
    Mat4 stagematrices[4];
    Mat3 normalmatrices[4];
    // Packed without padding, x, y, z per stage here and x, y per stage in the offsets, because
    // they go up as plain float arrays through glUniform3fv and glUniform2fv.
    float places[12] = {};
    float offsets[8] = {};
    float ranges[4] = {};
    Vec4 ambient, suncolor, sunspecular;
    Vec2 sunrange, camerarange;
    Vec3 sundirection;
    float zoom = 1.0f;
    int32_t projectionmode = 0;
    Mat4 cameramatrix;
    struct SpotValues
    {
        // In the camera's space.
        Vec3 position;
        Vec4 color, specular;
        Vec2 range, conecos, offset;
        Vec3 direction;
        float mapsize;
        Mat4 placement, inverse;
    } spotvalues[LitSpots];

    // Copies everything the plain pass needs, so that the timed code touches few engine objects.
    // The stage must be ready, as the shadow maps and G-buffer are read without a check, and it
    // must outlive this object, which holds names and surfaces it does not own.
    explicit PlainShadowedLighting(ShadowedLightingStage& stage)
    {
        OpenGL4Camera* camera = stage.camera;
        OpenGL4DirectionalLight* sun = stage.sun;
        // One engine pass leaves the stage matrices and the projections.
        stage.Light();
        World* world = stage.world;
        stages = OpenGL4DirectionalLight::StageCount(world->lightquality);
        shadow = ProgramOf(GetGLStage().driver->GetShadowShader());
        directional = ProgramOf(camera->GetLightingShader(OpenGL4Camera::DirectionalLighting, true));
        spot = ProgramOf(camera->GetLightingShader(OpenGL4Camera::SpotLighting, true));
        Buffer* map = sun->dynamicshadowmaps[0];
        atlas = static_cast<OpenGL2Buffer*>(map)->framebuffer;
        atlastexture = TextureName(map->GetDepthTexture());
        atlaswidth = map->GetWidth();
        atlasheight = map->GetHeight();
        Buffer* gbuffer = camera->gbuffer;
        // Depth comes first here, unlike in the camera's DrawLighting call, where it follows the
        // colours. The array index becomes the texture unit in Pass.
        Texture* const textures[4] = {gbuffer->GetDepthTexture(), gbuffer->GetColorTexture(0),
                                      gbuffer->GetColorTexture(1), gbuffer->GetColorTexture(2)};
        for (int32_t unit = 0; unit < 4; ++unit)
            inputs[unit] = TextureName(textures[unit]);
        for (int32_t i = 0; i < LitSpots; ++i)
            spotmaps[i] = TextureName(stage.spots[i]->dynamicshadowmaps[0]->GetDepthTexture());
        surfaces[0] = stage.ground->GetSurface(0);
        surfaces[1] = stage.box->GetSurface(0);
        // Putting the ground in a vector lets one loop handle both kinds: kind 0 yields a single
        // record of 16 floats, kind 1 yields 36 records, 576 floats.
        const std::vector<Entity*> grounds = {stage.ground};
        for (int32_t kind = 0; kind < 2; ++kind)
            for (Entity* caster : kind == 0 ? grounds : stage.boxes)
            {
                // The matrix goes in row by row, with 1 in place of each row's own fourth
                // component. The shadow program reads this layout from the uniform buffer, so its
                // order and size have to stay as they are.
                const Mat4& m = caster->mat;
                for (int32_t row = 0; row < 4; ++row)
                    records[kind].insert(records[kind].end(),
                                         {m.rows[row].x, m.rows[row].y, m.rows[row].z, 1.0f});
            }
        cone = camera->conesurface;

        for (int32_t i = 0; i < stages; ++i)
        {
            stagematrices[i] = sun->shadowmatrices[i];
            // Builds the matrix from camera space into the stage's scaled light space. The
            // camera's rotation applies first, then the inverse of the light's axes, which divides
            // by their lengths. With a scale of 2, an offset of 6 along the light's X comes out as
            // 3, and the same along its Y as -3 because that row is negated.
            Mat3 r(sun->mat);
            const float scale = sun->stagescales[i];
            r.rows[0] = r.rows[0] * scale;
            r.rows[1] = r.rows[1] * -scale;
            r.rows[2] = r.rows[2].Normalize();
            normalmatrices[i] = r.Inverse() * Mat3(camera->mat);
            // The stage position is held in world space and moved into the camera's space, as the
            // spot positions are below.
            const Vec3 p = Transform::Point(sun->stagepositions[i], nullptr, camera);
            places[i * 3] = p.x;
            places[i * 3 + 1] = p.y;
            places[i * 3 + 2] = p.z;
            offsets[i * 2] = sun->shadowoffsets[i].x;
            offsets[i * 2 + 1] = sun->shadowoffsets[i].y;
        }
        std::copy(std::begin(sun->stageranges), std::end(sun->stageranges), ranges);
        ambient = world->ambientlight;
        // Intensity is multiplied in here, so the shader gets finished colours. Index 0 is the
        // light's colour and index 1 its specular colour.
        suncolor = sun->color[0] * sun->intensity[0];
        sunspecular = sun->color[1] * sun->intensity[1];
        sunrange = sun->range;
        // The light shines along its own Z axis, so that axis is turned into the camera's space.
        sundirection = Transform::Normal(0.0f, 0.0f, 1.0f, sun, camera);
        camerarange = camera->range;
        zoom = camera->zoom;
        projectionmode = camera->projectionmode;
        cameramatrix = camera->mat;
        // Maps pixel coordinates straight to clip space, which is why the quad's corners in Pass
        // are given as 0 to 320 and 0 to 240.
        ortho.MakeOrtho(0, float(LitWidth), 0, float(LitHeight), -1, 1);
        // The projection has to be copied between these two calls: the cones are drawn with the
        // one made for the target, and the second call puts back the G-buffer's, which the
        // camera's next lighting pass starts from.
        camera->ApplyProjection(stage.target);
        projectioncamera = camera->projectioncameramatrix;
        camera->gbuffer->Enable();
        camera->ApplyProjection(camera->gbuffer);
        for (int32_t i = 0; i < LitSpots; ++i)
        {
            SpotLight* light = stage.spots[i];
            SpotValues& v = spotvalues[i];
            v.position = Transform::Point(light->GetPosition(true), nullptr, camera);
            v.color = light->color[0] * light->intensity[0];
            v.specular = light->color[1] * light->intensity[1];
            v.range = light->range;
            v.direction = Transform::Normal(0.0f, 0.0f, 1.0f, light, camera);
            // The cone angles are turned into cosines once, ready to be compared with a dot
            // product of directions.
            v.conecos = Vec2(Math::Cos(light->coneangles.x), Math::Cos(light->coneangles.y));
            v.offset = light->shadowoffsets[0];
            v.mapsize = float(light->dynamicshadowmaps[0]->GetHeight());
            const float far = light->range.y;
            // Despite its name this is the full width of the cone at its far end: tangent times
            // distance gives the radius, and the 2 doubles it. For an angle of 40 degrees and a
            // range of 20 that is about 0.839 * 20 * 2 = 33.6.
            const float radius = Math::Tan(light->coneangles.x) * far * 2.0f;
            // The whole matrix is copied first so that its last row, the light's position,
            // survives. The next three lines replace just the axes, stretching the cone mesh to
            // the light's width and range.
            v.placement = light->mat;
            v.placement.rows[0] = ScaledRow(light->mat.rows[0], radius);
            v.placement.rows[1] = ScaledRow(light->mat.rows[1], radius);
            v.placement.rows[2] = ScaledRow(light->mat.rows[2], far);
            // Uses the target's projection, so this loop must stay after the line that copies it.
            v.inverse = light->projectioncameramatrix.FullInverse() * projectioncamera;
        }

        lit.Make(LitWidth, LitHeight);
        quad.Make();
        // The engine's idea of the current buffer is the G-buffer's.
        camera->gbuffer->Enable();
    }

    bool Ready() const
    {
        // Zero is no program, and as a framebuffer name it means the default one, so a zero atlas
        // would send the depth clear and the casters there instead of into the map.
        return shadow && directional && spot && atlas && cone && surfaces[0] && surfaces[1];
    }

    // The three overloads write to the program in use, whatever name they are given, so
    // glUseProgram must have been called with the same program. A name the program does not have
    // gives location -1, which glUniform ignores without an error.
    void SetValue(GLuint program, const char* name, const Vec2& v)
    {
        glUniform2f(glGetUniformLocation(program, name), v.x, v.y);
    }
    void SetValue(GLuint program, const char* name, const Vec3& v)
    {
        glUniform3f(glGetUniformLocation(program, name), v.x, v.y, v.z);
    }
    void SetValue(GLuint program, const char* name, const Vec4& v)
    {
        glUniform4f(glGetUniformLocation(program, name), v.x, v.y, v.z, v.w);
    }

    void Atlas()
    {
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        glBindFramebuffer(GL_FRAMEBUFFER, atlas);
        glViewport(0, 0, atlaswidth, atlasheight);
        glFrontFace(GL_CCW);
        // Only depth is wanted here. The mask is global state, so it must be opened again at the
        // end, or the lighting that follows would write no colour.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        // Must come before the clear: glClear obeys the depth mask, and the previous Pass ended
        // with it off, so the atlas would otherwise keep its old depths.
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_BLEND);
        glClear(GL_DEPTH_BUFFER_BIT);
        glUseProgram(shadow);
        // The engine's own uniform buffer is borrowed and attached to binding point 1. It also
        // stays bound to the general target, which is the one glBufferSubData writes through.
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        for (int32_t i = 0; i < stages; ++i)
        {
            const GLint w = atlaswidth, h = atlasheight;
            // Two stages stand side by side at full height; otherwise the atlas is a 2 by 2 grid,
            // where stage 1 is at (w/2, 0), stage 2 at (0, h/2) and stage 3 at (w/2, h/2). Pass
            // gives the shader the same layout as fractions, so both must change together.
            if (stages == 2)
                glViewport(w * i / 2, 0, w / 2, h);
            else
                glViewport(w * (i % 2) / 2, h / 2 * (i / 2), w / 2, h / 2);
            SetUniformMatrix(shadow, "projectioncameramatrix", stagematrices[i]);
            for (int32_t kind = 0; kind < 2; ++kind)
            {
                Surface* surface = surfaces[kind];
                surface->Enable(0, 0);
                const int32_t casters = int32_t(records[kind].size() / 16);
                // At 64 bytes a record, 256 of them fill 16384 bytes, the smallest uniform block
                // limit OpenGL allows. The ground and the 36 boxes each fit in one batch; 300
                // casters would go as 256 and 44.
                for (int32_t first = 0; first < casters; first += 256)
                {
                    const int32_t count = std::min(256, casters - first);
                    // Each batch overwrites the buffer from its start, so the draw must follow its
                    // own upload before the next one.
                    glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(count) * 16 * sizeof(float),
                                    &records[kind][size_t(first) * 16]);
                    glDrawElementsInstanced(GL_TRIANGLES, surface->CountIndices(), GL_UNSIGNED_SHORT, nullptr,
                                            count);
                }
                surface->Disable();
            }
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glFrontFace(GL_CW);
    }

    void Pass()
    {
        // The atlas comes first because the directional light samples it. It leaves its own
        // framebuffer and the last tile's viewport set, so both are set again below.
        Atlas();

        // The directional light over the whole output, writing the G-buffer's depth into it.
        glBindFramebuffer(GL_FRAMEBUFFER, lit.output);
        const GLenum first = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &first);
        glViewport(0, 0, LitWidth, LitHeight);
        for (int32_t unit = 0; unit < 4; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, inputs[unit]);
        }
        // The map gets unit 5, clear of the G-buffer's units 0 to 3. Unit 0 is made active again
        // afterwards.
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, atlastexture);
        glActiveTexture(GL_TEXTURE0);
        glDepthMask(GL_TRUE);
        // GL writes depth only while the depth test is enabled, so the test stays on and GL_ALWAYS
        // lets each pixel through. With blending off, the quad replaces the whole output, which
        // therefore needs no clear.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        GLuint program = directional;
        glUseProgram(program);
        SetUniformMatrix(program, "projectionmatrix", ortho);
        const float corners[8] = {0, 0, LitWidth, 0, LitWidth, LitHeight, 0, LitHeight};
        glUniform2fv(glGetUniformLocation(program, "position"), 4, corners);
        SetValue(program, "buffersize", Vec2(LitWidth, LitHeight));
        glUniform1i(glGetUniformLocation(program, "isbackbuffer"), 0);
        SetValue(program, "ambientlight", ambient);
        // Each stage has a uniform of its own, with its number at the end of the name, rather than
        // an entry in an array.
        for (int32_t i = 0; i < stages; ++i)
            SetUniformMatrix(program, ("lightnormalmatrix" + std::to_string(i)).c_str(), normalmatrices[i]);
        // The corner of each stage's tile as a fraction of the atlas, in the order Atlas draws
        // them. With two stages the last two pairs are fillers, as four are uploaded either way.
        const float tiles[8] = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f};
        const float pair[8] = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        glUniform2fv(glGetUniformLocation(program, "shadowstagepositon"), 4, stages == 2 ? pair : tiles);
        // The share of the atlas one tile covers: half the width, and the full height when there
        // are just two stages.
        SetValue(program, "shadowstagescale", stages == 2 ? Vec2(0.5f, 1.0f) : Vec2(0.5f, 0.5f));
        glUniform1f(glGetUniformLocation(program, "camerazoom"), zoom);
        glUniform1i(glGetUniformLocation(program, "cameraprojectionmode"), projectionmode);
        glUniform2fv(glGetUniformLocation(program, "lightshadowmapoffset"), stages, offsets);
        glUniform3fv(glGetUniformLocation(program, "lightposition"), stages, places);
        glUniform1fv(glGetUniformLocation(program, "shadowstagerange"), 4, ranges);
        SetValue(program, "camerarange", camerarange);
        SetValue(program, "lightcolor", suncolor);
        SetValue(program, "lightspecular", sunspecular);
        SetValue(program, "lightrange", sunrange);
        SetValue(program, "shadowmapsize", Vec2(float(atlaswidth), float(atlasheight)));
        SetValue(program, "lightdirection", sundirection);
        quad.Draw();

        // The spot cones, added where their inner faces lie behind the lit surface.
        // A render target's rows run top first: its front faces wind the other way.
        glFrontFace(GL_CCW);
        // The cones test against the depth the directional pass wrote but must not change it, or
        // one cone would disturb the test of the next.
        glDepthMask(GL_FALSE);
        glEnable(GL_CULL_FACE);
        // A pixel passes when the cone's face is at or beyond the stored depth. With a surface at
        // 0.8, a face at 0.9 lights it; with the surface at 0.95, beyond the cone, the same face
        // is rejected and the shader's work is saved.
        glDepthFunc(GL_GEQUAL);
        glEnable(GL_BLEND);
        // Plain addition: a pixel holding 0.2 from the sun that receives 0.3 from a spot ends at
        // 0.5, so overlapping cones add up.
        glBlendFunc(GL_ONE, GL_ONE);
        program = spot;
        glUseProgram(program);
        // Values shared by all the cones are set once before the loop; the loop sets just what
        // differs from light to light.
        SetUniformMatrix(program, "projectioncameramatrix", projectioncamera);
        SetUniformMatrix(program, "cameramatrix", cameramatrix);
        SetValue(program, "buffersize", Vec2(LitWidth, LitHeight));
        glUniform1i(glGetUniformLocation(program, "isbackbuffer"), 0);
        SetValue(program, "camerarange", camerarange);
        glUniform1f(glGetUniformLocation(program, "camerazoom"), zoom);
        glUniform1i(glGetUniformLocation(program, "cameraprojectionmode"), projectionmode);
        cone->Enable(0, 0);
        for (int32_t i = 0; i < LitSpots; ++i)
        {
            const SpotValues& v = spotvalues[i];
            glActiveTexture(GL_TEXTURE5);
            // Just unit 5 changes hands, from the atlas to each spot's map in turn. The G-buffer
            // textures are still bound from the directional half.
            glBindTexture(GL_TEXTURE_2D, spotmaps[i]);
            glActiveTexture(GL_TEXTURE0);
            SetValue(program, "lightposition", v.position);
            SetValue(program, "lightcolor", v.color);
            SetValue(program, "lightspecular", v.specular);
            SetValue(program, "lightrange", v.range);
            SetValue(program, "lightdirection", v.direction);
            SetValue(program, "lightconeanglescos", v.conecos);
            glUniform1f(glGetUniformLocation(program, "shadowmapsize"), v.mapsize);
            SetUniformMatrix(program, "entitymatrix", v.placement);
            SetValue(program, "lightshadowmapoffset", v.offset);
            SetUniformMatrix(program, "lightprojectioncamerainversematrix", v.inverse);
            glDrawElements(GL_TRIANGLES, cone->CountIndices(), GL_UNSIGNED_SHORT, nullptr);
        }
        cone->Disable();
        glDisable(GL_BLEND);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Whether the camera's pass into the target and the plain pass into the output leave the same
    // colours, not one colour.
    bool SameImage(ShadowedLightingStage& stage)
    {
        // Four bytes a pixel, matching what ReadColor must return, since the loop below indexes
        // both images by this one's size.
        std::vector<uint8_t> engine(size_t(LitWidth) * LitHeight * 4);
        stage.Light();
        stage.target->GetPixels(engine.data(), Buffer::Color0);
        stage.camera->gbuffer->Enable();
        Pass();
        const std::vector<uint8_t> plain = lit.ReadColor();
        stage.camera->gbuffer->Enable();
        size_t differing = 0;
        // Counts channels, not pixels, so a pixel wrong in all four adds 4. There is no tolerance:
        // a single step of 1 in one channel refuses the benchmark.
        for (size_t i = 0; i < engine.size(); ++i)
            differing += engine[i] != plain[i] ? 1 : 0;
        if (differing)
            fprintf(stderr, "DrawLighting: %zu channel values differ\n", differing);
        // The second test matters because two blank images would also agree.
        return differing == 0 && PlainLitOutput::Drawn(engine);
    }
};

void GLShadowedLighting(benchmark::State& state)
{
    ShadowedLightingStage& stage = GetShadowedLightingStage();
    if (!stage.ready)
    {
        state.SkipWithError("no G-buffer or spot maps");
        return;
    }
    // Google Benchmark may call this function several times while it settles on an iteration
    // count, so the setup is static and done once. It has to come after the ready check, as the
    // constructor reads the spot maps and the G-buffer.
    static PlainShadowedLighting plain(stage);
    if (!plain.Ready())
    {
        state.SkipWithError("no shadow or lighting programs");
        return;
    }
    // The comparison also runs once, outside the timed loop, and its verdict holds for each later
    // call.
    static const bool same = plain.SameImage(stage);
    if (!same)
    {
        state.SkipWithError("the plain pass draws another image than the camera");
        return;
    }
    for (auto _ : state)
    {
        plain.Pass();
        // Matches the glFinish at the end of the stage's Light, so both benchmarks time finished
        // GPU work.
        glFinish();
    }
    // The engine's idea of the current buffer.
    stage.camera->gbuffer->Enable();
}
BENCHMARK(GLShadowedLighting)->Unit(benchmark::kMillisecond);

} // namespace
