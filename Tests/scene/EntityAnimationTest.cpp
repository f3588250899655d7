#include "AnimationOracle.h"
#include "ChunkWriter.h"
#include "SceneTest.h"
#include "TempFolder.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "physics/Body.h"
#include "scene/Bone.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

// A parent holds its children's references: tests release the roots alone.
class EntityAnimationTest : public SceneTest
{
};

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
    OracleValues values;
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
    OracleValues values;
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
    OracleValues values;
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
    // Names read outside the list are empty; a name set past the end grows the list, a negative
    // index is ignored.
    EXPECT_EQ(pivot->GetAnimationSequenceName(0), "Idle");
    EXPECT_EQ(pivot->GetAnimationSequenceName(-1), "");
    EXPECT_EQ(pivot->GetAnimationSequenceName(2), "");
    pivot->SetAnimationSequenceName(-1, "Run");
    pivot->SetAnimationSequenceName(3, "Run");
    EXPECT_EQ(pivot->animationsequencenames, std::vector<std::string>({"Idle", "7", "", "Run"}));
    EXPECT_EQ(pivot->FindAnimationSequence("run"), 3);
    EXPECT_EQ(pivot->GetAnimationSequenceName(3), "Run");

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

// Posing walks the tree under the entity, whatever its bone vector names: the bones in the tree
// are posed, a bone the vector still names after it left the tree stays as it was, and an empty
// slot is passed over.
TEST_F(EntityAnimationTest, PosingWalksTheTreeWhateverTheBoneVectorNames)
{
    Model* root = Model::Create();
    root->modelroot = true;
    // Bones 1 and 2 under bone 0, and under bone 1 the bone of index 4: slot 3 stays empty.
    const int parents[] = {-1, 0, 0, 1};
    std::vector<Bone*> bones;
    for (int i = 0; i < 4; ++i)
    {
        Bone* bone = Bone::Create(parents[i] < 0 ? static_cast<Entity*>(root) : bones[size_t(parents[i])]);
        bone->boneindex = i < 3 ? i : 4;
        bone->SetPosition(float(i), 2, 3);
        bone->animationsequences = {Tagged(float(i + 10), 2)};
        bones.push_back(bone);
    }
    bones[0]->SetSkeletonOwner(root);
    bones[2]->SetParent(nullptr);
    ASSERT_EQ(root->bones, std::vector<Bone*>({bones[0], bones[1], bones[2], nullptr, bones[3]}));
    const Vec3 kept = bones[2]->position;
    root->SetAnimationFrame(0.5);
    for (size_t i : {0, 1, 3})
    {
        EXPECT_EQ(bones[i]->position, Vec3(float(i + 10), 0.5f, 0)) << i;
        EXPECT_EQ(bones[i]->rotation, Vec3(0, 0, 0)) << i;
    }
    EXPECT_EQ(bones[2]->position, kept);
    EXPECT_EQ(bones[2]->rotation, Vec3(0, 0, 0));
    bones[2]->Release();
    root->Release();
}

// What a bone's global box and body pose are after each step: one skeleton has them read after
// every step, as a move made them at once, the other only at the end. A move leaves them waiting,
// and posing, reparenting and new bounds must not change what waits.
TEST_F(EntityAnimationTest, BoneBoxesAndBodyPosesAreThoseOfTheirMoves)
{
    struct Skeleton
    {
        Model* root = Model::Create();
        Bone* first = nullptr;
        Bone* second = nullptr;
        Pivot* other = Pivot::Create();
    };
    const auto make = []
    {
        Skeleton s;
        s.root->modelroot = true;
        Surface* skin = s.root->AddSurface();
        for (int32_t i = 0; i < 2; ++i)
            for (const Vec3& p : {Vec3(0.5f + float(i), 2.0f, -1.0f), Vec3(1.0f + float(i), 2.5f, -0.5f)})
            {
                const int32_t v = skin->AddVertex(p);
                skin->SetVertexBoneIndice(v, 0, i);
                skin->SetVertexBoneWeight(v, 0, 1);
            }
        s.first = Bone::Create(s.root);
        s.second = Bone::Create(s.first);
        s.first->boneindex = 0;
        s.second->boneindex = 1;
        s.root->SetSkeletonOwner(s.root);
        s.first->SetPosition(0.5f, 1, -0.25f);
        s.second->SetPosition(-0.5f, 0.75f, 0.5f);
        for (Bone* bone : {s.first, s.second})
        {
            bone->limb = true;
            std::vector<float> keys;
            for (int f = 0; f < 3; ++f)
            {
                const Quat q(Vec3(10.0f * float(f), -25.0f + 7.0f * float(f), 40.0f));
                keys.insert(keys.end(), {bone->position.x + 0.1f * float(f), bone->position.y, bone->position.z,
                                         q.x, q.y, q.z, q.w});
            }
            bone->animationsequences = {keys};
        }
        s.root->animationsequences.resize(1);
        s.other->SetRotation(15, -30, 45);
        s.other->SetPosition(2, -1, 3);
        return s;
    };
    Skeleton eager = make();
    Skeleton lazy = make();
    ASSERT_NE(eager.first->body, nullptr);
    const std::vector<std::pair<std::string, std::function<void(Skeleton&)>>> steps = {
        {"bounds", [](Skeleton& s) { s.first->UpdateBoneBounds(true); }},
        // Without a pick mode the local box is emptied.
        {"pick radius", [](Skeleton& s) { s.second->SetPickRadius(0.7f); }},
        // The bones move with the root, unturned, and keep their places in its space exactly:
        // the bounds come out the same.
        {"root moved", [](Skeleton& s) { s.root->SetPosition(1, 2, -3); }},
        {"same bounds", [](Skeleton& s) { s.second->UpdateBoneBounds(false); }},
        {"posed", [](Skeleton& s) { s.root->SetAnimationFrame(0.4, 1.0f, 0); }},
        {"sphere", [](Skeleton& s) { s.second->SetPickMode(Entity::SpherePick); }},
        {"moved", [](Skeleton& s) { s.second->SetPosition(0.2f, 1.5f, 0.1f); }},
        {"turned", [](Skeleton& s) { s.first->SetRotation(5, 60, -20); }},
        {"reparented", [](Skeleton& s) { s.second->SetParent(s.other, true); }},
        {"posed again", [](Skeleton& s) { s.root->SetAnimationFrame(1.7, 0.5f, 0); }},
        {"root moved again", [](Skeleton& s) { s.root->SetPosition(4, 0, -2); }},
    };
    const auto read = [](Bone* bone)
    {
        const AABB box = bone->GetAABB();
        bone->GetPhysicsMatrix();
        std::vector<float> values = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
        for (const Mat4* m : {&bone->body->currentMatrix, &bone->body->previousMatrix})
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    values.push_back(m->rows[i][j]);
        for (const Quat* q : {&bone->body->currentRotation, &bone->body->previousRotation})
            values.insert(values.end(), {q->x, q->y, q->z, q->w});
        return values;
    };
    for (const auto& [name, step] : steps)
    {
        step(eager);
        step(lazy);
        read(eager.first);
        read(eager.second);
        if (name == "reparented" || name == "same bounds")
        {
            // Read at once after the step too, before anything else moves the bones.
            EXPECT_EQ(read(lazy.first), read(eager.first)) << name;
            EXPECT_EQ(read(lazy.second), read(eager.second)) << name;
        }
    }
    EXPECT_EQ(read(lazy.first), read(eager.first));
    EXPECT_EQ(read(lazy.second), read(eager.second));
    for (Skeleton* s : {&eager, &lazy})
    {
        s->other->Release();
        s->root->Release();
    }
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

    // A file whose root and bone carry keys of one sequence, named "wave" on the root.
    Model* source = Model::Create();
    source->animationsequences = {Tagged(7, 2)};
    source->animationsequencenames = {"wave"};
    source->animationlengths = {2};
    Bone* bone = Bone::Create(source);
    bone->boneindex = 0;
    bone->animationsequences = {Tagged(8, 3)};
    bone->animationlengths = {3};
    folder.Write("wave.mdl", ChunkWriter::Write(source));
    source->Release();

    // A first load keeps the added keys on this entity too.
    Pivot* fresh = Pivot::Create();
    Pivot::Create(fresh);
    EXPECT_EQ(fresh->LoadAnimation(folder.Path("wave.mdl")), 0);
    EXPECT_EQ(Tags(fresh), (std::vector<float>{7}));
    EXPECT_EQ(Tags(fresh->GetChild(0)), (std::vector<float>{8}));
    EXPECT_EQ(fresh->GetAnimationLength("wave"), 3);
    EXPECT_EQ(fresh->GetAnimationLength(0, false), 2);
    fresh->Release();

    // A later load empties this entity's own lists of the added sequences only; the children
    // keep every key and the names arrive.
    Pivot* older = Pivot::Create();
    Pivot* child = Pivot::Create(older);
    older->animationsequences = {Tagged(1)};
    older->animationsequencenames = {"idle"};
    older->animationlengths = {1};
    child->animationsequences = {Tagged(2)};
    child->animationlengths = {1};
    EXPECT_EQ(older->LoadAnimation(folder.Path("wave.mdl")), 1);
    EXPECT_EQ(Tags(older), (std::vector<float>{1, -1}));
    EXPECT_EQ(Tags(child), (std::vector<float>{2, 8}));
    EXPECT_EQ(older->animationsequencenames, (std::vector<std::string>{"idle", "wave"}));
    EXPECT_EQ(older->animationlengths, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(child->animationlengths, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(child->GetAnimationLength(1, false), 3);
    older->Release();
}

// A loaded skeleton posed at several frames and blends, by name: every bone's local pose and
// global matrix equal the oracle's, computed from the keys the rig was written with.
TEST_F(EntityAnimationTest, LoadedSkeletonPosesEqualTheOracle)
{
    Model* rig = ChunkWriter::Rig();
    folder.Write("rig.mdl", ChunkWriter::Write(rig));
    Model* model = Model::Load(folder.Path("rig.mdl"));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->bones.size(), 4u);
    model->SetPosition(1, 2, 3);
    model->SetRotation(0, 30, 10);
    const int parents[4] = {-1, 0, 1, 1};
    const struct
    {
        double frame;
        float blend;
        const char* sequence;
    } steps[] = {
        {1.25, 1, "walk"}, {2.5, 0.5f, "bend"}, {-0.75, 1, "walk"}, {7.5, 1, "BEND"}, {3.5, 0.25f, "walk"}};
    for (const auto& step : steps)
    {
        const size_t sequence = std::string(step.sequence) == "walk" ? 0 : 1;
        const std::string what = std::string(step.sequence) + " " + std::to_string(step.frame);
        std::vector<OraclePose> expected;
        for (int i = 0; i < 4; ++i)
        {
            const AnimationKeys& keys =
                static_cast<Bone*>(rig->FindChild("bone" + std::to_string(i)))->animationsequences[sequence];
            expected.push_back(OracleSample(std::vector<float>(keys.data(), keys.data() + keys.size()),
                                            PoseOf(model->bones[size_t(i)]), step.frame, step.blend));
        }
        model->SetAnimationFrame(step.frame, step.blend, step.sequence);
        std::vector<OracleMatrix> globals;
        for (int i = 0; i < 4; ++i)
        {
            const OracleMatrix parent =
                parents[i] < 0 ? OracleLocal(PoseOf(model)) : globals[size_t(parents[i])];
            globals.push_back(OracleProduct(OracleLocal(expected[size_t(i)]), parent));
            ExpectPose(model->bones[size_t(i)], expected[size_t(i)], what + " bone " + std::to_string(i));
            ExpectMatrix(model->bones[size_t(i)], globals.back(), what + " bone " + std::to_string(i));
        }
    }
    model->Release();
    rig->Release();
}

} // namespace Tandrevel
