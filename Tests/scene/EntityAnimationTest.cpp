#include "ChunkWriter.h"
#include "SceneTest.h"
#include "TempFolder.h"

#include "assets/Model.h"
#include "scene/Bone.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Tandrevel
{

namespace
{

// A parent holds its children's references: tests release the roots alone.
class EntityAnimationTest : public SceneTest
{
};

// Plain code computing what a pose must be, from the sampling rules alone: keys are 7 floats per
// frame (position, then quaternion x, y, z, w); frames loop; the last frame blends into the
// first; positions mix linearly and rotations along the shorter great arc.
struct OracleQuat
{
    double x = 0, y = 0, z = 0, w = 1;
};

struct OraclePose
{
    double p[3] = {0, 0, 0};
    OracleQuat q;
};

OracleQuat OracleSlerp(OracleQuat a, OracleQuat b, double t)
{
    double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    double sign = c < 0 ? -1 : 1;
    c = std::abs(c);
    double s0 = 1 - t;
    double s1 = t;
    if (c < 1)
    {
        double angle = std::acos(c);
        s0 = std::sin((1 - t) * angle) / std::sin(angle);
        s1 = std::sin(t * angle) / std::sin(angle);
    }
    s1 *= sign;
    return {a.x * s0 + b.x * s1, a.y * s0 + b.y * s1, a.z * s0 + b.z * s1, a.w * s0 + b.w * s1};
}

OraclePose OracleKey(const std::vector<float>& keys, size_t frame)
{
    const float* k = keys.data() + frame * 7;
    OraclePose pose;
    pose.p[0] = k[0];
    pose.p[1] = k[1];
    pose.p[2] = k[2];
    pose.q = {k[3], k[4], k[5], k[6]};
    return pose;
}

// The pose of an entity standing at start after being set to frame with blend.
OraclePose OracleSample(const std::vector<float>& keys, const OraclePose& start, double frame, double blend)
{
    size_t n = keys.size() / 7;
    if (n == 0 || !(blend > 0) || !std::isfinite(frame))
        return start;
    double f = frame - n * std::floor(frame / n);
    if (f >= n)
        f = 0;
    size_t i0 = size_t(std::floor(f));
    size_t i1 = size_t(std::ceil(f));
    if (i1 > n - 1)
        i1 = 0;
    double t = f - double(i0);
    OraclePose a = OracleKey(keys, i0);
    OraclePose b = OracleKey(keys, i1);
    OraclePose pose;
    for (int i = 0; i < 3; ++i)
        pose.p[i] = a.p[i] * (1 - t) + b.p[i] * t;
    pose.q = OracleSlerp(a.q, b.q, t);
    if (blend < 1)
    {
        for (int i = 0; i < 3; ++i)
            pose.p[i] = start.p[i] * (1 - blend) + pose.p[i] * blend;
        pose.q = OracleSlerp(start.q, pose.q, blend);
    }
    return pose;
}

using OracleMatrix = std::array<std::array<double, 4>, 4>;

// Rows 0 to 2 the rotation as the engine lays it out, row 3 the position.
OracleMatrix OracleLocal(const OraclePose& pose)
{
    const OracleQuat& q = pose.q;
    return {{{1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y), 0},
             {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x), 0},
             {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y), 0},
             {pose.p[0], pose.p[1], pose.p[2], 1}}};
}

// A child's global matrix: its local rows carried by its parent's global matrix.
OracleMatrix OracleProduct(const OracleMatrix& local, const OracleMatrix& parent)
{
    OracleMatrix out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                out[i][j] += local[i][k] * parent[k][j];
    return out;
}

OraclePose PoseOf(Entity* entity)
{
    OraclePose pose;
    Vec3 p = entity->GetPosition();
    Quat q = entity->GetQuaternion();
    pose.p[0] = p.x;
    pose.p[1] = p.y;
    pose.p[2] = p.z;
    pose.q = {q.x, q.y, q.z, q.w};
    return pose;
}

void ExpectPose(Entity* entity, const OraclePose& expected, const std::string& what)
{
    OraclePose actual = PoseOf(entity);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual.p[i], expected.p[i], 1e-5) << what;
    // q and -q are one rotation.
    double dot = actual.q.x * expected.q.x + actual.q.y * expected.q.y + actual.q.z * expected.q.z +
                 actual.q.w * expected.q.w;
    double sign = dot < 0 ? -1 : 1;
    EXPECT_NEAR(actual.q.x, sign * expected.q.x, 1e-5) << what;
    EXPECT_NEAR(actual.q.y, sign * expected.q.y, 1e-5) << what;
    EXPECT_NEAR(actual.q.z, sign * expected.q.z, 1e-5) << what;
    EXPECT_NEAR(actual.q.w, sign * expected.q.w, 1e-5) << what;
}

void ExpectMatrix(Entity* entity, const OracleMatrix& expected, const std::string& what)
{
    Mat4 m = entity->GetMatrix(true);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m[i][j], expected[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
}

// Deterministic values in [-1, 1).
struct Values
{
    uint32_t state = 12345;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 23) - 1.0f;
    }
};

// n frames of keys: positions anywhere near, rotations unit quaternions.
std::vector<float> MakeKeys(Values& values, size_t frames)
{
    std::vector<float> keys;
    for (size_t f = 0; f < frames; ++f)
    {
        for (int i = 0; i < 3; ++i)
            keys.push_back(values.Next() * 3);
        float q[4] = {values.Next(), values.Next(), values.Next(), values.Next() + 2};
        float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float c : q)
            keys.push_back(c / length);
    }
    return keys;
}

// Keys of one frame whose x position tells the lists apart.
AnimationKeys Tagged(float tag, size_t frames = 1)
{
    std::vector<float> keys;
    for (size_t f = 0; f < frames; ++f)
        keys.insert(keys.end(), {tag, float(f), 0, 0, 0, 0, 1});
    return keys;
}

std::vector<float> Tags(Entity* entity)
{
    std::vector<float> tags;
    for (const AnimationKeys& keys : entity->animationsequences)
        tags.push_back(keys.empty() ? -1.0f : keys[0]);
    return tags;
}

} // namespace

// One entity with a child, posed from a known start: every case against the oracle.
TEST_F(EntityAnimationTest, SamplingLoopingBlendingAndNames)
{
    Values values;
    const std::vector<float> walk = MakeKeys(values, 10);
    const std::vector<float> second = MakeKeys(values, 4);
    const std::vector<float> run = MakeKeys(values, 6);
    const std::vector<float> childwalk = MakeKeys(values, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double frame;
        float blend;
        int32_t sequence;
        const char* name; // used instead of sequence when not null
        int32_t expected; // the sequence that poses the entity, -1 for none
    };
    const Case cases[] = {
        {"10.5 of 10 samples 0.5", 10.5, 1, 0, nullptr, 0},
        {"9.5 blends 9 with 0", 9.5, 1, 0, nullptr, 0},
        {"a whole frame", 3, 1, 0, nullptr, 0},
        {"negative frame", -0.25, 1, 0, nullptr, 0},
        {"far negative frame", -27.5, 1, 0, nullptr, 0},
        // Rounds onto 10 itself: key 10 lies past the list.
        {"-1e-17 wraps to 0", -1e-17, 1, 0, nullptr, 0},
        {"NaN", nan, 1, 0, nullptr, -1},
        {"infinity", inf, 1, 0, nullptr, -1},
        {"minus infinity", -inf, 1, 0, nullptr, -1},
        {"blend 0", 2.5, 0, 0, nullptr, -1},
        {"blend 0.5", 2.5, 0.5f, 0, nullptr, 0},
        {"blend 1", 2.5, 1, 0, nullptr, 0},
        {"blend 2 sets like 1", 2.5, 2, 0, nullptr, 0},
        {"sequence past the end", 1, 1, 3, nullptr, -1},
        {"negative sequence", 1, 1, -1, nullptr, -1},
        {"a name", 1.5, 1, 0, "walk", 0},
        {"a name in capitals", 1.5, 1, 0, "WALK", 0},
        {"\"2\" is index 2 though a sequence is named \"2\"", 4.25, 1, 0, "2", 2},
        {"a missing name", 1.5, 1, 0, "jump", -1},
        {"digits past any int", 1.5, 1, 0, "99999999999", -1},
    };
    for (const Case& c : cases)
    {
        CountingPivot* root = new CountingPivot;
        CountingPivot* child = new CountingPivot;
        child->SetParent(root);
        root->SetPosition(0.5f, -1, 2);
        root->SetRotation(10, 20, 30);
        child->SetPosition(1, 2, 3);
        child->SetRotation(-40, 5, 60);
        root->animationsequences = {walk, second, run};
        root->animationsequencenames = {"Walk", "2", "run"};
        root->animationlengths = {10, 4, 6};
        // The child has no keys for sequences 1 and 2: it stays while its parent moves.
        child->animationsequences = {childwalk, {}, {}};
        child->animationlengths = {10, 4, 6};
        OraclePose rootstart = PoseOf(root);
        OraclePose childstart = PoseOf(child);
        root->updates = child->updates = 0;
        if (c.name)
            root->SetAnimationFrame(c.frame, c.blend, c.name);
        else
            root->SetAnimationFrame(c.frame, c.blend, c.sequence);
        const std::vector<float>* rootkeys[] = {&walk, &second, &run};
        OraclePose rootexpected =
            c.expected < 0 ? rootstart : OracleSample(*rootkeys[c.expected], rootstart, c.frame, c.blend);
        OraclePose childexpected =
            c.expected != 0 ? childstart : OracleSample(childwalk, childstart, c.frame, c.blend);
        ExpectPose(root, rootexpected, c.what);
        ExpectPose(child, childexpected, c.what);
        ExpectMatrix(child, OracleProduct(OracleLocal(childexpected), OracleLocal(rootexpected)), c.what);
        EXPECT_EQ(root->lockcount, 0) << c.what;
        EXPECT_EQ(child->lockcount, 0) << c.what;
        // A frame that is no number updates nothing; every other call updates each entity once.
        int updates = std::isfinite(c.frame) ? 1 : 0;
        if (c.name && c.expected < 0)
            updates = 0;
        EXPECT_EQ(root->updates, updates) << c.what;
        EXPECT_EQ(child->updates, updates) << c.what;
        root->Release();
    }
}

// A 60-entity tree with two sequences posed at several frames and blends: every local pose and
// global matrix equals the oracle's, and each entity updates exactly once per call.
TEST_F(EntityAnimationTest, TreePosesEqualTheOracle)
{
    Values values;
    std::vector<CountingPivot*> nodes;
    std::vector<int> parents;
    std::vector<std::vector<std::vector<float>>> keys;
    for (int i = 0; i < 60; ++i)
    {
        CountingPivot* node = new CountingPivot;
        int parent = i == 0 ? -1 : int(uint32_t(values.Next() * 1e6f + 1e6f) % uint32_t(i));
        if (parent >= 0)
            node->SetParent(nodes[parent]);
        node->SetPosition(values.Next(), values.Next(), values.Next());
        std::vector<std::vector<float>> own = {MakeKeys(values, 8), MakeKeys(values, i % 7 == 3 ? 0 : 5)};
        for (const std::vector<float>& list : own)
            node->animationsequences.push_back(list);
        node->animationlengths = {8, 5};
        nodes.push_back(node);
        parents.push_back(parent);
        keys.push_back(own);
    }
    nodes[0]->SetPosition(4, 5, 6);
    nodes[0]->SetRotation(15, 25, 35);
    const struct
    {
        double frame;
        float blend;
        int32_t sequence;
    } steps[] = {{0, 1, 0}, {3.25, 1, 0}, {7.5, 0.5f, 0}, {-2.75, 1, 1}, {12.125, 0.25f, 1}, {4.5, 1, 0}};
    for (const auto& step : steps)
    {
        std::vector<OraclePose> expected;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            expected.push_back(
                OracleSample(keys[i][step.sequence], PoseOf(nodes[i]), step.frame, step.blend));
            nodes[i]->updates = 0;
        }
        nodes[0]->SetAnimationFrame(step.frame, step.blend, step.sequence);
        std::vector<OracleMatrix> globals;
        std::string what =
            "frame " + std::to_string(step.frame) + " sequence " + std::to_string(step.sequence);
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            OracleMatrix local = OracleLocal(expected[i]);
            globals.push_back(parents[i] < 0 ? local : OracleProduct(local, globals[parents[i]]));
            ExpectPose(nodes[i], expected[i], what + " node " + std::to_string(i));
            ExpectMatrix(nodes[i], globals[i], what + " node " + std::to_string(i));
            EXPECT_EQ(nodes[i]->updates, 1) << what << " node " << i;
        }
    }
    nodes[0]->Release();
}

TEST_F(EntityAnimationTest, FramesLengthsAndBones)
{
    Values values;
    Pivot* pivot = Pivot::Create();
    std::vector<float> keys = MakeKeys(values, 3);
    pivot->animationsequences = {keys, {}};
    pivot->animationsequencenames = {"Idle", "7"};
    pivot->animationlengths = {30, 12};
    Mat4 frame = pivot->GetAnimationFrame(2);
    OracleMatrix expected = OracleLocal(OracleKey(keys, 2));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(frame[i][j], expected[i][j], 1e-6);
    // Outside the stored keys the frame is the identity.
    for (auto [f, s] : {std::pair{3, 0}, {-1, 0}, {0, 1}, {0, 2}, {0, -1}})
        EXPECT_EQ(pivot->GetAnimationFrame(f, s), Mat4()) << f << ' ' << s;

    struct
    {
        int32_t sequence;
        const char* name;
        bool recorded;
        int32_t expected;
    } lengths[] = {{0, nullptr, true, 30}, {0, nullptr, false, 3}, {1, nullptr, true, 12},
                   {1, nullptr, false, 0}, {2, nullptr, true, 0},  {-1, nullptr, false, 0},
                   {0, "idle", true, 30},  {0, "IDLE", false, 3},  {0, "1", true, 12},
                   {0, "7", true, 0},      {0, "run", true, 0},    {0, "", true, 0}};
    for (const auto& c : lengths)
        EXPECT_EQ(c.name ? pivot->GetAnimationLength(c.name, c.recorded)
                         : pivot->GetAnimationLength(c.sequence, c.recorded),
                  c.expected)
            << c.sequence << ' ' << (c.name ? c.name : "") << ' ' << c.recorded;
    EXPECT_EQ(pivot->FindAnimationSequence("IDLE"), 0);
    EXPECT_EQ(pivot->FindAnimationSequence("7"), 1);
    EXPECT_EQ(pivot->FindAnimationSequence("walk"), -1);

    Model* root = Model::Create();
    root->modelroot = true;
    Bone* bone = Bone::Create(root);
    bone->boneindex = 2;
    bone->SetSkeletonOwner(root);
    EXPECT_EQ(root->GetBone(2), bone);
    EXPECT_EQ(root->GetBone(1), nullptr);
    EXPECT_EQ(root->GetBone(3), nullptr);
    EXPECT_EQ(root->GetBone(-1), nullptr);
    root->Release();
    pivot->Release();
}

// Root r with child c and grandchild g; children are matched by position.
TEST_F(EntityAnimationTest, CopyAnimations)
{
    Pivot* r = Pivot::Create();
    Pivot* c = Pivot::Create(r);
    Pivot* g = Pivot::Create(c);
    auto reset = [&]
    {
        r->animationsequences = {Tagged(1), Tagged(2)};
        r->animationsequencenames = {"a", "b", "extra"};
        r->animationlengths = {5, 6};
        c->animationsequences = {Tagged(3)};
        c->animationsequencenames = {};
        c->animationlengths = {7};
        g->animationsequences = {Tagged(4)};
        g->animationsequencenames = {"g"};
        g->animationlengths = {8};
    };
    using Tagset = std::vector<float>;
    const struct
    {
        const char* what;
        Entity* target;
        Entity* source;
        Tagset r, c, g;
    } cases[] = {
        {"null does nothing", r, nullptr, {1, 2}, {3}, {4}},
        {"itself", r, r, {1, 2, 1, 2}, {3, 3}, {4, 4}},
        {"its child", r, c, {1, 2, 3}, {3, 4}, {4}},
        // The grandchild takes the child's lists as the child holds them after its own copy.
        {"its parent", c, r, {1, 2}, {3, 1, 2}, {4, 3, 1, 2}},
    };
    for (const auto& k : cases)
    {
        reset();
        k.target->CopyAnimations(k.source);
        EXPECT_EQ(Tags(r), k.r) << k.what;
        EXPECT_EQ(Tags(c), k.c) << k.what;
        EXPECT_EQ(Tags(g), k.g) << k.what;
        for (Entity* e : {r, c, g})
            EXPECT_EQ(e->animationlengths.size(), e->animationsequences.size()) << k.what;
    }
    // The source's names are cut or grown to its sequence count; the copies bring them along.
    reset();
    Pivot* other = Pivot::Create();
    Pivot* otherchild = Pivot::Create(other);
    other->CopyAnimations(r);
    EXPECT_EQ(r->animationsequencenames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(other->animationsequencenames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(other->animationlengths, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(Tags(otherchild), (Tagset{3}));
    EXPECT_EQ(otherchild->animationsequencenames, (std::vector<std::string>{""}));
    // Copies share the floats until one of them changes its own.
    EXPECT_TRUE(other->animationsequences[0].Shares(r->animationsequences[0]));
    otherchild->animationsequences[0].Edit()[1] = 9;
    EXPECT_EQ(c->animationsequences[0][1], 0);
    EXPECT_EQ(otherchild->animationsequences[0][1], 9);
    other->Release();
    r->Release();
}

// Copies and instances share the keys, and one that changes them changes only its own.
TEST_F(EntityAnimationTest, CopiesShareKeysUntilOneChanges)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    child->animationsequences = {Tagged(1, 2)};
    child->animationlengths = {2};
    Entity* copy = root->Copy(true, false);
    Entity* instance = root->Instance(true, false);
    Entity* copychild = copy->GetChild(0);
    Entity* instancechild = instance->GetChild(0);
    EXPECT_TRUE(copychild->animationsequences[0].Shares(child->animationsequences[0]));
    EXPECT_TRUE(instancechild->animationsequences[0].Shares(child->animationsequences[0]));
    EXPECT_EQ(copychild->animationlengths, (std::vector<int32_t>{2}));
    // Scaling the copy moves the scale into its child's keys: the others keep theirs.
    copy->SetScale(2);
    copy->PropagateScale();
    EXPECT_EQ(copychild->animationsequences[0][0], 2);
    EXPECT_EQ(child->animationsequences[0][0], 1);
    EXPECT_EQ(instancechild->animationsequences[0][0], 1);
    EXPECT_TRUE(instancechild->animationsequences[0].Shares(child->animationsequences[0]));
    copy->Release();
    instance->Release();
    root->Release();
}

TEST_F(EntityAnimationTest, ExtractAndRemoveSequences)
{
    const struct
    {
        const char* what;
        int32_t sequence, start, length;
        int32_t result;
        std::vector<float> frames; // the root's new frames, by their frame number
    } cases[] = {
        {"inside", 0, 2, 3, 2, {2, 3, 4}},
        {"past the end", 0, 8, 5, 2, {8, 9}},
        {"start below 0", 0, -1, 5, 2, {}},
        {"negative length", 0, 3, -2, 2, {}},
        // start + length passes the largest int: the frames to the end, not none.
        {"start + length above 2^31", 0, 5, INT32_MAX, 2, {5, 6, 7, 8, 9}},
        {"the other sequence", 1, 0, 2, 2, {0, 1}},
        {"sequence past the end", 2, 0, 1, -1, {}},
        {"negative sequence", -1, 0, 1, -1, {}},
    };
    for (const auto& c : cases)
    {
        Pivot* root = Pivot::Create();
        Pivot* child = Pivot::Create(root);
        root->animationsequences = {Tagged(0, 10), Tagged(0, 4)};
        root->animationsequencenames = {"a"};
        root->animationlengths = {10, 4};
        child->animationsequences = {Tagged(0, 3), Tagged(0, 4)};
        child->animationlengths = {10, 4};
        EXPECT_EQ(root->ExtractAnimationSequence(c.sequence, c.start, c.length), c.result) << c.what;
        size_t count = c.result < 0 ? 2 : 3;
        for (Entity* e : {static_cast<Entity*>(root), static_cast<Entity*>(child)})
        {
            ASSERT_EQ(e->animationsequences.size(), count) << c.what;
            EXPECT_EQ(e->animationlengths.size(), count) << c.what;
        }
        EXPECT_EQ(root->animationsequencenames.size(), 1u) << c.what;
        if (c.result >= 0)
        {
            std::vector<float> frames;
            const AnimationKeys& cut = root->animationsequences[2];
            for (size_t f = 0; f < cut.CountFrames(); ++f)
                frames.push_back(cut[f * 7 + 1]);
            EXPECT_EQ(frames, c.frames) << c.what;
            EXPECT_EQ(root->GetAnimationLength(2), c.length) << c.what;
            EXPECT_EQ(child->GetAnimationLength(2), c.length) << c.what;
        }
        root->Release();
    }

    // Removing keeps keys, lengths and names at one index on every entity.
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    root->animationsequences = {Tagged(1), Tagged(2), Tagged(3)};
    root->animationsequencenames = {"a", "b"};
    root->animationlengths = {1, 2, 3};
    child->animationsequences = {Tagged(4), Tagged(5), Tagged(6)};
    child->animationlengths = {4, 5, 6};
    root->RemoveAnimationSequence(1);
    EXPECT_EQ(Tags(root), (std::vector<float>{1, 3}));
    EXPECT_EQ(root->animationlengths, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(root->animationsequencenames, (std::vector<std::string>{"a"}));
    EXPECT_EQ(Tags(child), (std::vector<float>{4, 6}));
    EXPECT_EQ(child->animationlengths, (std::vector<int32_t>{4, 6}));
    root->RemoveAnimationSequence(5);
    EXPECT_EQ(root->CountAnimations(), 2);
    EXPECT_EQ(EngineError([&] { root->RemoveAnimationSequence(-1); }), "Error: Assert failed.");
    EXPECT_EQ(root->CountAnimations(), 2);
    root->Release();
}

TEST_F(EntityAnimationTest, LoadAnimation)
{
    TempFolder folder;
    Model* box = Model::Box();
    std::string path = folder.Path("box.mdl");
    folder.Write("box.mdl", ChunkWriter::Write(box));
    box->Release();

    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(pivot->LoadAnimation(folder.Path("missing.mdl")), -1);
    EXPECT_EQ(pivot->CountAnimations(), 0);
    // A file without sequences adds none, and every older sequence keeps its keys on this entity.
    pivot->animationsequences = {Tagged(1), Tagged(2)};
    pivot->animationlengths = {1, 1};
    EXPECT_EQ(pivot->LoadAnimation(path), 1);
    EXPECT_EQ(Tags(pivot), (std::vector<float>{1, 2}));
    pivot->Release();
}

} // namespace Tandrevel
