/*
 * Exercises a camera's view volume, culling, occlusion queries, draw lists, navigation debug view
 * and picking against numbers worked out by hand or by a second method. The tests create cameras
 * and pivots in the fixture's world, change pose or projection, and then read the frustum corners,
 * boxes and lists directly. Orthographic size, projection and picking also depend on the current
 * buffer, so those tests set one and clear it at the end. Occlusion results are written into test
 * queries by hand, and the lists of queued work are inspected before and after the call that
 * empties them.
 */
#include "EngineError.h"
#include "SeparatingAxis.h"
#include "TestBatch.h"
#include "TestBuffer.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"
#include "TestOcclusionQuery.h"
#include "ValueExpect.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "brushes/ConvexHull.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "physics/Body.h"
#include "scene/OctreeNode.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace Tandrevel
{
namespace
{

// Leaving scope goes through Object::Releaser instead of a plain delete. Locals are destroyed in
// reverse order of declaration, so the order in which held objects are declared decides which is
// let go first.
template <class T> using Held = std::unique_ptr<T, Object::Releaser>;

// Camera tests run on the graphics driver without GL, in a fresh current world.
class CameraTest : public WorldFixture
{
protected:
    // A pivot whose bounds are the sphere of the radius around the position.
    static Held<Pivot> Ball(const Vec3& position, float radius)
    {
        Held<Pivot> pivot(Pivot::Create());
        pivot->SetPickMode(Entity::SpherePick);
        pivot->SetPickRadius(radius);
        pivot->SetPosition(position);
        return pivot;
    }
};

TEST_F(CameraTest, NewCamera)
{
    // These are the defaults that the later tests start from: zoom 1, perspective, a range of 0.1
    // to 1000 and occlusion culling switched on.
    Held<Camera> camera(Camera::Create());
    ASSERT_NE(dynamic_cast<TestCamera*>(camera.get()), nullptr);
    EXPECT_EQ(camera->GetClass(), Object::CameraClass);
    EXPECT_EQ(camera->GetClassName(), "Camera");
    EXPECT_EQ(camera->GetCollisionType(), 0);
    EXPECT_TRUE(camera->GetOcclusionCullingMode());
    EXPECT_EQ(camera->GetRange().x, 0.1f);
    EXPECT_EQ(camera->GetRange().y, 1000.0f);
    EXPECT_EQ(camera->GetZoom(), 1.0f);
    EXPECT_EQ(camera->GetProjectionMode(), Camera::Perspective);
    EXPECT_EQ(camera->GetClearColor(), Vec4(0, 0, 0, 1));
    EXPECT_EQ(camera->clearmode, 0);
    EXPECT_EQ(camera->GetLightingMode(), 1);
    EXPECT_EQ(camera->GetMultisampleMode(), 1);
    // A new camera goes to the front of the world's list, so the second one displaces the first
    // there.
    EXPECT_EQ(world->cameras.Front(), camera.get());
    Held<Camera> newer(Camera::Create());
    EXPECT_EQ(world->cameras.Front(), newer.get());

    // The frustum of a camera at the origin looking along +z.
    EXPECT_TRUE(Near(camera->frustum->vertices[6], Vec3(1000, 1000, 1000), 1e-3f));
    // Vertex 0 is the lower left corner of the near plane and vertex 6 the upper right corner of
    // the far plane. At zoom 1 the half width equals the depth, which gives 0.1 at the near plane
    // and 1000 at the far one.
    EXPECT_TRUE(Near(camera->frustum->vertices[0], Vec3(-0.1f, -0.1f, 0.1f), 1e-6f));
    EXPECT_TRUE(camera->frustum->ContainsPoint(Vec3(0, 0, 10)));
    EXPECT_FALSE(camera->frustum->ContainsPoint(Vec3(0, 0, -10)));

    // The box surfaces: a cube of six quads in the order -z, +z, -x, +x, -y, +y, and its edges.
    Surface* cube = camera->boxsurfaces[0];
    // Six quads of four vertices make 24, and two triangles a quad make 12. Corners are repeated
    // so that a face can have its own normal: vertex 11 of the -x quad and vertex 17 of the -y
    // quad share one position.
    ASSERT_EQ(cube->CountVertices(), 24);
    ASSERT_EQ(cube->CountTriangles(), 12);
    EXPECT_EQ(cube->GetVertexPosition(1), Vec3(-0.5f, 0.5f, -0.5f));
    EXPECT_EQ(cube->GetVertexPosition(6), Vec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(cube->GetVertexPosition(11), Vec3(-0.5f, -0.5f, 0.5f));
    EXPECT_EQ(cube->GetVertexPosition(17), Vec3(-0.5f, -0.5f, 0.5f));
    EXPECT_EQ(cube->GetVertexNormal(20), Vec3(0, 1, 0));
    EXPECT_EQ(cube->GetVertexTexCoords(2).x, 1.0f);
    EXPECT_EQ(cube->GetVertexTexCoords(2).y, 1.0f);
    // The second triangle of the first quad starts again at vertex 0 and ends at vertex 3.
    EXPECT_EQ(cube->GetIndiceVertex(3), 0);
    EXPECT_EQ(cube->GetIndiceVertex(5), 3);
    Surface* edges = camera->boxsurfaces[1];
    // The edges carry no normals to keep apart, so eight shared corners are enough, and twelve
    // lines of two indices make 24. Indices 16 and 17 are the ninth line, which joins corner 0 to
    // corner 4.
    ASSERT_EQ(edges->CountVertices(), 8);
    ASSERT_EQ(edges->CountIndices(), 24);
    EXPECT_EQ(edges->primitivetype, Surface::Lines);
    EXPECT_EQ(edges->GetVertexPosition(6), Vec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(edges->GetIndiceVertex(16), 0);
    EXPECT_EQ(edges->GetIndiceVertex(17), 4);

    // The water plane's surface is made when first asked for, once.
    EXPECT_EQ(camera->watersurface, nullptr);
    Surface* water = camera->GetWaterSurface();
    ASSERT_NE(water, nullptr);
    // A grid of 32 by 32 cells has 33 points along a side, so 1089 vertices and 2048 triangles.
    EXPECT_EQ(water->CountVertices(), 33 * 33);
    EXPECT_EQ(water->CountTriangles(), 2 * 32 * 32);
    EXPECT_EQ(camera->GetWaterSurface(), water);
}

TEST_F(CameraTest, FrustumFollowsEveryMoveAtOnce)
{
    Held<Camera> camera(Camera::Create());
    struct Case
    {
        // The two corners are the expected world positions of frustum vertices 0 and 6, the near
        // lower left and the far upper right.
        Vec3 position;
        float yaw;
        Vec3 corner0, corner6;
    };
    // A yaw of 180 negates x and z: the near corner (-0.1, -0.1, 0.1) becomes (0.1, -0.1, -0.1),
    // and adding (5, 6, 7) gives (5.1, 5.9, 6.9). A yaw of 90 takes (x, y, z) to (z, y, -x), so
    // the far corner ends at (1000, 1000, -1000).
    const Case cases[] = {
        {Vec3(5, 6, 7), 0, Vec3(4.9f, 5.9f, 7.1f), Vec3(1005, 1006, 1007)},
        {Vec3(5, 6, 7), 180, Vec3(5.1f, 5.9f, 6.9f), Vec3(-995, 1006, -993)},
        {Vec3(0, 0, 0), 90, Vec3(0.1f, -0.1f, 0.1f), Vec3(1000, 1000, -1000)},
    };
    for (const Case& c : cases)
    {
        camera->SetPosition(c.position);
        camera->SetRotation(0, c.yaw, 0);
        // No frame in between: the hull, the box and the octree place follow the move.
        EXPECT_TRUE(Near(camera->frustum->vertices[0], c.corner0, 1e-3f)) << c.yaw;
        EXPECT_TRUE(Near(camera->frustum->vertices[6], c.corner6, 1e-2f)) << c.yaw;
        EXPECT_EQ(camera->GetAABB(Entity::GlobalAABB).min, camera->frustum->bounds.min);
        EXPECT_EQ(camera->GetAABB(Entity::GlobalAABB).max, camera->frustum->bounds.max);
        // Takes a point ten units down the camera's own z axis into world space; the null target
        // stands for the world.
        const Vec3 ahead = Transform::Point(Vec3(0, 0, 10), camera.get(), nullptr);
        EXPECT_TRUE(camera->frustum->ContainsPoint(ahead));
    }
    // The pick sphere grows the box, and the camera sits in the octree by it.
    camera->SetRange(0.1f, 10);
    // The last case left the camera at the origin. With the far range cut to 10 the frustum stays
    // within 10 units on each axis, so a box minimum of -50 can come from the pick sphere alone.
    camera->SetPickMode(Entity::SpherePick);
    camera->SetPickRadius(50);
    camera->UpdateAABB(Entity::GlobalAABB);
    EXPECT_TRUE(Near(camera->GetAABB(Entity::GlobalAABB).min, Vec3(-50, -50, -50), 1e-4f));
    // The octree place is checked after the pending changes are flushed, and against the recursive
    // box, not the global one.
    world->FlushPendingOctree();
    ASSERT_NE(camera->octreenode, nullptr);
    EXPECT_TRUE(camera->octreenode->bounds.Contains(camera->GetAABB(Entity::RecursiveAABB)));
}

namespace
{

// The extra pointer must be the address of a vector of entities. Results are appended and the
// vector is not cleared, so a caller that reuses it must know it is still empty.
void CollectSeen(Camera*, Entity* entity, void* extra)
{
    static_cast<std::vector<Entity*>*>(extra)->push_back(entity);
}

} // namespace

TEST_F(CameraTest, EveryWayOfMovingACameraMovesItsViewAtOnce)
{
    // Every way ends with the camera at (100, 0, 0) looking along +x, where it sees the ball and
    // from where it started (the origin, looking along +z) it does not.
    const Vec3 target(100, 0, 0);
    const Quat turn(Vec3(0, 90, 0));
    Mat4 pose;
    pose.MakeTransform(target, turn, Vec3(1, 1, 1));
    // The expected corners and box come from this second camera, placed once by SetMatrix, so the
    // cases below need no numbers of their own.
    Held<Camera> reference(Camera::Create());
    reference->SetMatrix(pose);
    Held<Pivot> ball = Ball(Vec3(150, 0, 0), 1);
    ball->renderablecount = 1;

    struct Case
    {
        const char* name;
        // A case gets the camera and an unattached pivot at the origin; the ones that work through
        // a parent attach the camera to it themselves.
        std::function<void(Camera*, Pivot*)> move;
    };
    const Case cases[] = {
        {"setters",
         [&](Camera* c, Pivot*)
         {
             c->SetPosition(target);
             c->SetRotation(0, 90, 0);
         }},
        {"global quaternion",
         [&](Camera* c, Pivot*)
         {
             c->SetPosition(target);
             c->SetQuaternion(turn, true);
         }},
        {"move and turn",
         [&](Camera* c, Pivot*)
         {
             c->Move(100, 0, 0);
             c->Turn(0, 90, 0);
         }},
        {"locked setters",
         [&](Camera* c, Pivot*)
         {
             // Both setters run while the matrix is locked, so the view has to be right as soon as
             // the unlock returns.
             c->LockMatrix();
             c->SetPosition(target);
             c->SetRotation(0, 90, 0);
             c->UnlockMatrix();
         }},
        {"SetMatrix global", [&](Camera* c, Pivot*) { c->SetMatrix(pose, true); }},
        {"SetMatrix local", [&](Camera* c, Pivot*) { c->SetMatrix(pose, false); }},
        {"parent setters",
         [&](Camera* c, Pivot* p)
         {
             // The camera is attached while both are at the origin and none of its own setters run
             // afterwards. Its frustum has to follow from the parent's changes.
             c->SetParent(p, false);
             p->SetPosition(target);
             p->SetRotation(0, 90, 0);
         }},
        {"parent SetMatrix",
         [&](Camera* c, Pivot* p)
         {
             c->SetParent(p, false);
             p->SetMatrix(pose);
         }},
        {"attached keeping the local pose",
         [&](Camera* c, Pivot* p)
         {
             // Here the parent is already in place. Keeping the local pose, which is still the
             // identity, puts the camera exactly on the parent.
             p->SetMatrix(pose);
             c->SetParent(p, false);
         }},
        {"physics step",
         [&](Camera* c, Pivot*)
         {
             // An ASSERT returns from the function it stands in, here the lambda. On failure the
             // loop still goes on to the checks below it.
             ASSERT_NE(c->body, nullptr);
             // The previous and the current pose are the same, so blending between them gives that
             // pose and the expected view is the one the other cases reach.
             c->body->previousMatrix = pose;
             c->body->currentMatrix = pose;
             c->body->previousRotation = turn;
             c->body->currentRotation = turn;
             c->InterpolatePhysics(1);
         }},
    };
    for (const Case& c : cases)
    {
        // The camera goes first: a parent releases the children it still has.
        Held<Pivot> parent(Pivot::Create());
        // Being declared after the parent makes the camera the first of the two to be destroyed
        // when the loop body ends.
        Held<Camera> camera(Camera::Create());
        // With occlusion left out, the walk's answer rests on the frustum and no query result can
        // hide the ball.
        camera->SetOcclusionCullingMode(false);
        std::vector<Entity*> seen;
        // The walk before the move makes sure the ball is out of sight at first. Anything
        // remembered from this walk would give a wrong answer in the second one. The vector must
        // stay empty here, as the second walk appends to it.
        world->ForEachVisibleEntityDo(camera.get(), &CollectSeen, &seen);
        EXPECT_TRUE(seen.empty()) << c.name;
        c.move(camera.get(), parent.get());
        // Nothing in between: the hull, the box and a visible walk answer for the new pose.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_TRUE(Near(camera->frustum->vertices[i], reference->frustum->vertices[i], 1e-2f))
                << c.name << i;
        EXPECT_TRUE(Near(camera->GetAABB(Entity::GlobalAABB).min, reference->GetAABB().min, 1e-2f)) << c.name;
        EXPECT_TRUE(Near(camera->GetAABB(Entity::GlobalAABB).max, reference->GetAABB().max, 1e-2f)) << c.name;
        world->ForEachVisibleEntityDo(camera.get(), &CollectSeen, &seen);
        // The whole list is compared, so the parent pivot and the reference camera must not turn
        // up in it either.
        EXPECT_EQ(seen, std::vector<Entity*>{ball.get()}) << c.name;
    }
}

TEST_F(CameraTest, ZoomFieldOfViewAndMultisampling)
{
    Held<Camera> camera(Camera::Create());
    // The zoom is 1 / tan(fov / 2): 90 degrees gives 1, and 60 degrees gives 1 / tan(30) = 1.732.
    // The field fovfactor holds the reciprocal and has to change along with the zoom.
    camera->SetFOV(90);
    EXPECT_FLOAT_EQ(camera->GetZoom(), 1.0f);
    camera->SetFOV(60);
    EXPECT_NEAR(camera->GetZoom(), 1.7320508f, 1e-5f);
    EXPECT_NEAR(camera->GetFOV(), 60.0f, 1e-4f);
    EXPECT_NEAR(camera->fovfactor, 1 / 1.7320508f, 1e-6f);
    camera->SetZoom(2);
    EXPECT_FLOAT_EQ(camera->fovfactor, 0.5f);
    // The half width is depth times fovfactor, so at zoom 2 the far corner lies at 1000 * 0.5 =
    // 500.
    EXPECT_TRUE(Near(camera->frustum->vertices[6], Vec3(500, 500, 1000), 1e-2f));

    // The first number is the mode asked for and the second the mode kept. 0, 1 and 2 are kept as
    // they are, 3 falls back to 0 and 16 comes down to 4.
    for (auto [mode, stored] :
         {std::pair{3, 0}, std::pair{2, 2}, std::pair{16, 4}, std::pair{1, 1}, std::pair{0, 0}})
    {
        camera->SetMultisampleMode(mode);
        EXPECT_EQ(camera->GetMultisampleMode(), stored) << mode;
    }
}

TEST_F(CameraTest, OrthographicFrustumMeasuresTheCurrentBuffer)
{
    Held<Camera> camera(Camera::Create());
    // Without a current buffer the hull keeps its corners.
    const std::vector<Vec3> before = camera->frustum->vertices;
    // The orthographic size is measured in pixels of the current buffer, so with none set the
    // switch must leave the eight corners as the perspective had them.
    camera->SetProjectionMode(Camera::Orthographic);
    EXPECT_EQ(camera->frustum->vertices, before);

    Held<TestBuffer> buffer(new TestBuffer(320, 240));
    Buffer::SetCurrent(buffer.get());
    // The buffer has to be current before this call, because the zoom change is what measures the
    // hull anew.
    camera->SetZoom(2);
    // Half the buffer divided by the zoom gives the extents: 320 / 2 / 2 = 80 across and 240 / 2 /
    // 2 = 60 up.
    EXPECT_TRUE(Near(camera->frustum->vertices[0], Vec3(-80, -60, 0.1f), 1e-4f));
    EXPECT_TRUE(Near(camera->frustum->vertices[6], Vec3(80, 60, 1000), 1e-3f));
    // A directional light's view is square.
    camera->classcode = Object::DirectionalLightClass;
    // Writing the class code directly updates nothing, so the hull is rebuilt by hand. The half
    // width now takes the 60 of the height.
    camera->UpdateFrustum();
    EXPECT_TRUE(Near(camera->frustum->vertices[6], Vec3(60, 60, 1000), 1e-3f));
    // The class code goes back before the camera is destroyed, so that it ends as the class it was
    // created as, and no buffer stays current for the next test.
    camera->classcode = Object::CameraClass;
    Buffer::SetCurrent(nullptr);
}

TEST_F(CameraTest, CullsEntity)
{
    Held<Camera> camera(Camera::Create());
    // A short far range of 100 keeps the numbers small. At the default zoom of 1 the side planes
    // are x = z and x = -z.
    camera->SetRange(0.1f, 100);
    camera->SetOcclusionCullingMode(false);
    struct Case
    {
        const char* name;
        Vec3 position;
        float radius;
        int32_t viewrange;
        bool culled;
    };
    // A ball of radius 2 has a box with a half diagonal of 2 * 1.732 = 3.46. At (16, 0, 10) the
    // centre is 6 / 1.414 = 4.24 outside the side plane, so it is culled; at (11.5, 0, 10) it is
    // 1.06 outside and stays. For the near plane at 0.1, the box around z = -1.6 ends at 0 and
    // misses it, while the one around -1.4 ends at 0.2 and crosses it.
    const Case cases[] = {
        {"ahead", Vec3(0, 0, 10), 1, Entity::MaxViewRange, false},
        {"behind", Vec3(0, 0, -10), 1, Entity::MaxViewRange, true},
        {"beside, sphere reaching in", Vec3(11.5f, 0, 10), 2, Entity::MaxViewRange, false},
        // The bounding sphere is the box's: its radius is the half diagonal.
        {"beside, sphere outside", Vec3(16, 0, 10), 2, Entity::MaxViewRange, true},
        // The sphere reaches past the near plane but the box does not.
        {"box outside", Vec3(0, 0, -1.6f), 1.6f, Entity::MaxViewRange, true},
        {"box reaching in", Vec3(0, 0, -1.4f), 1.6f, Entity::MaxViewRange, false},
        {"beyond the far range", Vec3(0, 0, 110), 5, Entity::MaxViewRange, true},
        {"the far range plus radius", Vec3(0, 0, 104), 5, Entity::MaxViewRange, false},
        {"infinite", Vec3(0, 0, 99), 1, Entity::InfiniteViewRange, false},
        {"near range", Vec3(0, 0, 20), 1, Entity::NearViewRange, true},
        {"medium range", Vec3(0, 0, 20), 1, Entity::MediumViewRange, false},
        {"far range", Vec3(0, 0, 99), 1, Entity::FarViewRange, false},
    };
    for (const Case& c : cases)
    {
        Held<Pivot> ball = Ball(c.position, c.radius);
        ball->SetViewRange(c.viewrange);
        EXPECT_EQ(camera->CullsEntity(ball.get()), c.culled) << c.name;
    }
    // The world's distances decide the three nearer ranges.
    world->viewdistances[2] = 50;
    // The ball at 60 is well inside the camera's range of 100, so the entry of 50 just set for the
    // far view range must be what culls it.
    Held<Pivot> far = Ball(Vec3(0, 0, 60), 1);
    far->SetViewRange(Entity::FarViewRange);
    EXPECT_TRUE(camera->CullsEntity(far.get()));
    // A null entity is reported as culled, and the call still counts as a test.
    EXPECT_TRUE(camera->CullsEntity(nullptr));
    // Twelve cases, the far ball and the null entity make 14.
    EXPECT_EQ(camera->cullingtests, static_cast<int32_t>(std::size(cases)) + 2);
    // Nothing in this test walks the octree or issues queries, so both counters get a value by
    // hand to show that the reset clears them.
    camera->nodesvisited = 3;
    camera->queriesissued = 3;
    camera->ResetStats();
    EXPECT_EQ(camera->cullingtests, 0);
    EXPECT_EQ(camera->nodesvisited, 0);
    EXPECT_EQ(camera->queriesissued, 0);
}

TEST_F(CameraTest, CullsEntityAsksTheOcclusionTest)
{
    Held<Camera> camera(Camera::Create());
    Held<Pivot> ball = Ball(Vec3(0, 0, 10), 1);
    ball->SetOcclusionCullingMode(true);
    // The first call has no query result to go by, and the ball must then count as visible.
    EXPECT_FALSE(camera->CullsEntity(ball.get()));
    auto* query = static_cast<TestOcclusionQuery*>(ball->GetOcclusionQuery(camera.get()));
    ASSERT_NE(query, nullptr);
    // A ready result of zero samples means that nothing of the box was seen, which turns the same
    // call into a cull.
    query->SetState(OcclusionQuery::ResultReady);
    query->SetResult(0);
    EXPECT_TRUE(camera->CullsEntity(ball.get()));
    // Light cameras and cameras without occlusion culling skip the test.
    camera->islight = true;
    EXPECT_FALSE(camera->CullsEntity(ball.get()));
    camera->islight = false;
    camera->SetOcclusionCullingMode(false);
    EXPECT_FALSE(camera->CullsEntity(ball.get()));
}

TEST_F(CameraTest, TestOcclusion)
{
    Held<Camera> camera(Camera::Create());
    Held<Pivot> ball = Ball(Vec3(0, 0, 10), 1);
    // Off: the assumed answer, whatever it is.
    EXPECT_TRUE(ball->TestOcclusion(camera.get(), true));
    EXPECT_FALSE(ball->TestOcclusion(camera.get(), false));
    ball->SetOcclusionCullingMode(true);
    // A frame number other than zero makes the stamp on the query recognisable, and group 1 shows
    // that the group picks the list.
    world->framecount = 7;
    ball->occlusiongroup = 1;
    EXPECT_TRUE(ball->TestOcclusion(camera.get(), true));
    auto* query = static_cast<TestOcclusionQuery*>(ball->GetOcclusionQuery(camera.get()));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->entity, ball.get());
    EXPECT_EQ(query->camera, camera.get());
    EXPECT_EQ(query->frame, 7);
    // Idle: queued in the list of the entity's group with its box.
    EXPECT_EQ(camera->querylists[1], std::vector<OcclusionQuery*>{query});
    EXPECT_TRUE(camera->querylists[0].empty());
    EXPECT_EQ(query->box.min, ball->GetAABB(Entity::RecursiveAABB).min);
    // The list is emptied by hand so that the size read in a case below counts what that case
    // queued.
    camera->querylists[1].clear();

    struct Case
    {
        int32_t state, samples;
        bool assumed, occluded, queued;
    };
    // In the first two rows the assumed answer is the opposite of the expected one, so the sample
    // count must have decided; the query is then queued again for a new result. In states 1 and 2
    // the assumed answer comes back unchanged and the query is not queued a second time.
    const Case cases[] = {
        {OcclusionQuery::ResultReady, 0, false, true, true},
        {OcclusionQuery::ResultReady, 1, true, false, true},
        {1, 0, true, true, false},
        {2, 0, false, false, false},
    };
    for (const Case& c : cases)
    {
        query->SetState(c.state);
        query->SetResult(c.samples);
        EXPECT_EQ(ball->TestOcclusion(camera.get(), c.assumed), c.occluded) << c.state << " " << c.samples;
        EXPECT_EQ(camera->querylists[1].size(), c.queued ? 1u : 0u);
        camera->querylists[1].clear();
    }
    // A camera inside the grown box is never occluded.
    query->SetState(OcclusionQuery::ResultReady);
    query->SetResult(0);
    // The ball's box reaches from z = 9 to z = 11, so 10.5 is inside it even before it is grown.
    // Zero samples and an assumed answer of true would both say occluded, and the camera's place
    // must overrule them.
    camera->SetPosition(0, 0, 10.5f);
    EXPECT_FALSE(ball->TestOcclusion(camera.get(), true));

    // A destroyed camera takes its queries out of the entity's map.
    camera.reset();
    EXPECT_TRUE(ball->occlusionqueries.empty());
}

TEST_F(CameraTest, MirroredCameraStillSeesAhead)
{
    Held<Camera> camera(Camera::Create());
    // A negative scale on one axis reverses the winding of the frustum's faces. Planes taken from
    // the corners in unchanged order would face outwards and swap the two answers below.
    camera->SetScale(-1, 1, 1);
    Held<Pivot> ahead = Ball(Transform::Point(Vec3(0, 0, 10), camera.get(), nullptr), 1);
    Held<Pivot> behind = Ball(Transform::Point(Vec3(0, 0, -10), camera.get(), nullptr), 1);
    camera->SetOcclusionCullingMode(false);
    EXPECT_FALSE(camera->CullsEntity(ahead.get()));
    EXPECT_TRUE(camera->CullsEntity(behind.get()));
}

TEST_F(CameraTest, SortedEntitiesDrawFarToNear)
{
    Held<Camera> camera(Camera::Create());
    std::vector<Held<Pivot>> pivots;
    // Two pivots share the distance 5. They have to keep the order in which they were added, so
    // the expected order is 1, 3, 0, 2.
    const float distances[] = {5, 20, 5, 10};
    for (float distance : distances)
    {
        pivots.emplace_back(Pivot::Create());
        pivots.back()->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(&RecordDraw));
        // An entry in the sorted list stands for one reference to its entity. The test adds it
        // here, and the counts of 1 further down show that the camera gave it back.
        pivots.back()->AddRef();
        camera->sortedlist.push_back({pivots.back().get(), nullptr, distance});
    }
    drawn.clear();
    // The eye with index 1 goes first and the one with index 0 last. The list and its references
    // must survive the first pass and be gone after the second.
    camera->eyeindex = 1;
    camera->DrawSortedEntities();
    const std::vector<Entity*> order = {pivots[1].get(), pivots[3].get(), pivots[0].get(), pivots[2].get()};
    EXPECT_EQ(drawn, order);
    // The first eye leaves the list for the second.
    ASSERT_EQ(camera->sortedlist.size(), 4u);
    camera->eyeindex = 0;
    drawn.clear();
    camera->DrawSortedEntities();
    EXPECT_EQ(drawn, order);
    EXPECT_TRUE(camera->sortedlist.empty());
    for (Held<Pivot>& pivot : pivots)
        EXPECT_EQ(pivot->GetRefCount(), 1);
    // A camera destroyed with entries releases them.
    pivots[0]->AddRef();
    camera->sortedlist.push_back({pivots[0].get(), nullptr, 1});
    camera.reset();
    EXPECT_EQ(pivots[0]->GetRefCount(), 1);
}

TEST_F(CameraTest, NavigationDebugQueuesTheTilesItSees)
{
    Held<Camera> camera(Camera::Create());
    camera->SetRange(0.1f, 100);
    NavMesh* mesh = world->navmesh;
    // Nothing has built a tile's polygons yet: nothing is queued.
    camera->DrawNavigationDebug();
    EXPECT_TRUE(camera->batches.empty());

    // The grid covers the mesh's cube (16 units a tile in a world of 1024), each tile its whole height.
    const AABB& bounds = mesh->bounds;
    const NavTile* tile = mesh->tiles[33][40];
    EXPECT_EQ(tile->gridx, 33);
    EXPECT_EQ(tile->gridz, 40);
    EXPECT_EQ(tile->mesh, mesh);
    // A tile starts at the bounds' minimum plus its index times 16: -512 + 33 * 16 = 16 along x
    // and -512 + 40 * 16 = 128 along z.
    EXPECT_TRUE(Near(tile->box.min, Vec3(16, bounds.min.y, 128), 0));
    EXPECT_TRUE(Near(tile->box.max, Vec3(32, bounds.max.y, 144), 0));
    EXPECT_TRUE(Near(mesh->tiles[0][0]->box.min, bounds.min, 0));
    EXPECT_TRUE(Near(mesh->tiles[63][63]->box.max, bounds.max, 0));

    Held<Material> material(Material::Create());
    material->SetColor(0.25f, 0.5f, 0.75f, 1.0f);
    struct Item
    {
        const char* name;
        Vec3 position;
        int32_t primitive;
        bool withmaterial;
        bool seen;
        Vec4 colour;
    };
    const Vec4 white(1, 1, 1, 1);
    // The colour column is compared for seen items alone, so the white of the last two is a
    // filler. The set crosses triangles and lines with and without a material: lines are expected
    // in black even when the material has a colour.
    const Item items[] = {
        {"polygons", Vec3(0, 0, 10), Surface::Triangles, true, true, Vec4(0.25f, 0.5f, 0.75f, 1.0f)},
        {"edges are black", Vec3(2, 0, 12), Surface::Lines, true, true, Vec4(0, 0, 0, 1)},
        {"no material is white", Vec3(-2, 0, 20), Surface::Triangles, false, true, white},
        {"behind", Vec3(0, 0, -10), Surface::Triangles, true, false, white},
        {"beyond the far range", Vec3(0, 0, 200), Surface::Lines, false, false, white},
    };
    std::vector<Surface*> surfaces;
    for (const Item& item : items)
    {
        Surface* surface = Surface::Create();
        surface->AddVertex(item.position - Vec3(0.5f, 0, 0));
        surface->AddVertex(item.position + Vec3(0.5f, 0, 0));
        surface->AddVertex(item.position + Vec3(0, 0.5f, 0));
        surface->primitivetype = item.primitive;
        if (item.withmaterial)
            surface->SetMaterial(material.get());
        surface->UpdateAABB();
        // The tile that holds the item owns it.
        int32_t x = int32_t((item.position.x - bounds.min.x) / 16);
        // The cast drops the fraction, which equals rounding down because no item lies below the
        // bounds' minimum. For z = 10 this is (10 + 512) / 16 = 32.6, so tile 32.
        int32_t z = int32_t((item.position.z - bounds.min.z) / 16);
        mesh->tiles[x][z]->debugger->surfaces.push_back(surface);
        surfaces.push_back(surface);
    }
    camera->DrawNavigationDebug();
    EXPECT_EQ(camera->batches.size(), 3u);
    for (size_t i = 0; i < std::size(items); ++i)
    {
        const Item& item = items[i];
        // An unseen surface has its first batch as well, with a count of zero, so the lookup holds
        // for the whole table.
        Batch* batch = surfaces[i]->batches[0];
        ASSERT_EQ(batch->count, item.seen ? 1 : 0) << item.name;
        if (!item.seen)
            continue;
        // The fourth column of the record carries the colour, as a plain transform has no use for
        // it. The other three columns must be the identity, with zeros in the last row for no
        // translation, because the vertices are already in world space.
        Mat4 record = batch->GetRecord(0);
        Vec4 colour(record.rows[0][3], record.rows[1][3], record.rows[2][3], record.rows[3][3]);
        EXPECT_TRUE(Near(colour, item.colour, 0)) << item.name;
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 3; ++column)
                EXPECT_EQ(record.rows[row][column], row == column ? 1.0f : 0.0f) << item.name;
    }
    // The frame's second DrawBatches draws them for the camera, with no entity.
    camera->DrawBatches();
    // Checks the lines item, whose batch must have been drawn exactly once, and the camera's queue
    // must be empty afterwards.
    auto* drawn = static_cast<TestBatch*>(surfaces[1]->batches[0]);
    ASSERT_EQ(drawn->drawn.size(), 1u);
    EXPECT_EQ(drawn->drawn[0].camera, camera.get());
    EXPECT_EQ(drawn->drawn[0].entity, nullptr);
    EXPECT_TRUE(camera->batches.empty());
}

TEST_F(CameraTest, RunOcclusionQueries)
{
    Held<TestCamera> camera(TestCamera::Create());
    std::vector<Held<Pivot>> pivots;
    for (int i = 0; i < 3; ++i)
    {
        pivots.push_back(Ball(Vec3(0, 0, 10.0f + 10 * i), 1));
        pivots.back()->SetOcclusionCullingMode(true);
        // The answer is ignored; the call is made because it puts the idle query into the list of
        // group 0.
        pivots.back()->TestOcclusion(camera.get(), false);
    }
    ASSERT_EQ(camera->querylists[0].size(), 3u);
    // A copy is taken because running the queries empties the camera's list.
    std::vector<OcclusionQuery*> queries = camera->querylists[0];
    camera->RunOcclusionQueries();
    EXPECT_EQ(camera->queriesissued, 3);
    EXPECT_TRUE(camera->querylists[0].empty());
    ASSERT_EQ(camera->boxes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        // A query must be begun and ended once, and the boxes must be drawn in the order in which
        // the queries were queued.
        auto* query = static_cast<TestOcclusionQuery*>(queries[i]);
        EXPECT_EQ(query->begins, 1);
        EXPECT_EQ(query->ends, 1);
        EXPECT_EQ(camera->boxes[i].center, query->box.center);
    }
}

// A pivot that answers picks as the sphere of its pick radius.
class Target : public Pivot
{
public:
    // Finds the point of the segment nearest to the centre and reports a hit if it is within the
    // pick radius. For a segment from z = 0 to 100 and a centre at z = 20, t is 0.2. The reported
    // position is that nearest point, not where the ray enters the sphere. The ends must differ,
    // as the squared length is the divisor, and info is left untouched on a miss.
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float, bool, bool, int32_t) override
    {
        const Vec3 d = p1 - p0;
        const Vec3 c = GetPosition(true);
        const float t = Math::Clamp((c - p0).Dot(d) / d.Dot(d), 0.0f, 1.0f);
        if ((p0 + d * t).DistanceToPoint(c) > pickradius)
            return false;
        info.SetEntity(this);
        info.position = p0 + d * t;
        return true;
    }
};

TEST_F(CameraTest, ProjectUnProjectAndPick)
{
    Held<Camera> camera(Camera::Create());
    // A pose off the origin and turned on two axes makes a mix-up of world and camera space show
    // up in the numbers.
    camera->SetPosition(1, 2, 3);
    camera->SetRotation(10, 30, 0);
    PickInfo pick;
    // Nothing to measure without a current buffer.
    EXPECT_EQ(camera->Project(Vec3(1, 2, 10)), Vec3());
    EXPECT_EQ(camera->UnProject(Vec3(160, 120, 5)), Vec3());

    Held<TestBuffer> buffer(new TestBuffer(320, 240));
    Buffer::SetCurrent(buffer.get());
    const Vec3 ahead = Transform::Point(Vec3(0, 0, 7), camera.get(), nullptr);
    // The result holds pixels in x and y and the depth along the camera's axis in z, so a point 7
    // straight ahead falls on the middle of the 320 by 240 buffer with depth 7.
    EXPECT_TRUE(Near(camera->Project(ahead), Vec3(160, 120, 7), 1e-3f));
    EXPECT_TRUE(Near(camera->UnProject(Vec3(160, 120, 7)), ahead, 1e-4f));
    for (int32_t mode : {Camera::Perspective, Camera::Orthographic})
    {
        camera->SetProjectionMode(mode);
        camera->SetZoom(mode == Camera::Orthographic ? 2.0f : 1.5f);
        // Going from screen to world and back must return the same pixel and depth. The points
        // cover a corner, an arbitrary place and the lower or upper edge, at depths from 0.5 to
        // 50.
        for (const Vec3& screen : {Vec3(0, 0, 1), Vec3(300, 17, 50), Vec3(161, 240, 0.5f)})
        {
            const Vec3 world = camera->UnProject(screen);
            EXPECT_TRUE(Near(camera->Project(world), screen, 2e-3f)) << mode << Vec3(screen).ToString();
        }
    }
    // Orthographic zoom 2: one unit right of the axis is two pixels right of the centre.
    const Vec3 right = Transform::Point(Vec3(1, 0, 5), camera.get(), nullptr);
    EXPECT_TRUE(Near(camera->Project(right), Vec3(162, 120, 5), 1e-3f));

    camera->SetProjectionMode(Camera::Perspective);
    Held<Target> target(new Target);
    target->SetPickRadius(0.5f);
    target->SetPickMode(Entity::SpherePick);
    target->SetPosition(Transform::Point(Vec3(0, 0, 20), camera.get(), nullptr));
    target->UpdateOctreeNode(false);
    // The ray through the middle pixel runs along the axis and meets the target 20 units ahead.
    // The ray through pixel (0, 0) is by then many times the target's radius of 0.5 away from it.
    EXPECT_TRUE(camera->Pick(160, 120, pick));
    EXPECT_EQ(pick.GetEntity(), target.get());
    EXPECT_FALSE(camera->Pick(0, 0, pick));
    Buffer::SetCurrent(nullptr);

    // A camera in no world picks nothing.
    World::SetCurrent(nullptr);
    Held<Camera> lone(Camera::Create());
    Buffer::SetCurrent(buffer.get());
    EXPECT_FALSE(lone->Pick(160, 120, pick));
    Buffer::SetCurrent(nullptr);
    // The fixture's world becomes current again before the fixture is torn down.
    World::SetCurrent(world);
}

TEST_F(CameraTest, CopiesKeepTheView)
{
    Held<Camera> camera(Camera::Create());
    camera->SetZoom(2);
    camera->SetRange(1, 50);
    camera->SetClearColor(0.5f, 0.25f, 0, 1);
    camera->SetPosition(3, 0, 0);
    for (bool instance : {false, true})
    {
        // The held pointer takes over the one reference that a copy or an instance comes with,
        // which the count below confirms.
        Held<Camera> copy(static_cast<Camera*>(instance ? camera->Instance() : camera->Copy()));
        ASSERT_NE(dynamic_cast<TestCamera*>(copy.get()), nullptr);
        EXPECT_EQ(copy->GetRefCount(), 1);
        EXPECT_EQ(copy->GetZoom(), 2.0f);
        EXPECT_NEAR(copy->GetFOV(), camera->GetFOV(), 1e-4f);
        EXPECT_EQ(copy->fovfactor, 0.5f);
        EXPECT_EQ(copy->GetRange().x, 1.0f);
        EXPECT_EQ(copy->GetRange().y, 50.0f);
        EXPECT_EQ(copy->GetClearColor(), Vec4(0.5f, 0.25f, 0, 1));
        EXPECT_EQ(copy->GetPosition(), Vec3(3, 0, 0));
        EXPECT_TRUE(Near(copy->frustum->vertices[6], camera->frustum->vertices[6], 1e-4f));
        // SetZoom(1) is a change on the copy.
        copy->SetZoom(1);
        // If the copy had taken over fovfactor but kept a default zoom of 1, setting 1 could pass
        // for no change and leave the factor at 0.5.
        EXPECT_EQ(copy->fovfactor, 1.0f);
    }
    // A null destination must be accepted; getting past this call is the whole check.
    camera->CopyCameraTo(nullptr, 0);
}

// The frustum's box test against an exact separating-axis test, for cameras in random poses.
TEST_F(CameraTest, FrustumBoxTestIsExact)
{
    // The fixed seed repeats the same sequence on each run, so the pose and box numbers printed by
    // a failure can be found again.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    Held<Camera> camera(Camera::Create());
    int32_t hits = 0, misses = 0;
    for (int32_t pose = 0; pose < 50; ++pose)
    {
        // The near range stays between 0.1 and 0.9 and the far one between 10 and 30, so they
        // cannot cross, and the zoom lies between 0.5 and 2.5.
        camera->SetRange(0.5f + unit(random) * 0.4f, 20 + 10 * unit(random));
        camera->SetZoom(1.5f + unit(random));
        camera->SetPosition(unit(random) * 5, unit(random) * 5, unit(random) * 5);
        camera->SetRotation(unit(random) * 180, unit(random) * 180, unit(random) * 180);
        const ConvexSolid frustum = ConvexSolid::Of(camera->frustum);
        for (int32_t i = 0; i < 100; ++i)
        {
            const Vec3 centre(unit(random) * 25, unit(random) * 25, unit(random) * 25);
            // The added 0.01 keeps the box from having no thickness on an axis.
            Vec3 half(std::fabs(unit(random)) * 4 + 0.01f, std::fabs(unit(random)) * 4 + 0.01f,
                      std::fabs(unit(random)) * 4 + 0.01f);
            const AABB box(centre - half, centre + half);
            const float separation = Separation(frustum, ConvexSolid::Of(box));
            // A box that all but touches the frustum could fall to either side by rounding, so it
            // is left out of the comparison and of both counts.
            if (std::fabs(separation) < 1e-3f)
                continue;
            // A negative separation means that the two solids overlap.
            ASSERT_EQ(camera->frustum->IntersectsAABB(box), separation < 0) << pose << " " << i;
            (separation < 0 ? hits : misses)++;
        }
    }
    // Up to 5000 boxes are compared. Requiring plenty of both outcomes guards against a spread of
    // boxes that tries the test from one side alone.
    EXPECT_GT(hits, 300);
    EXPECT_GT(misses, 300);
}

} // namespace
} // namespace Tandrevel
