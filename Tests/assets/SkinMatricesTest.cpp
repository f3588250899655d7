#include "AnimationOracle.h"
#include "AssetTest.h"
#include "ChunkWriter.h"
#include "ModelMutations.h"

#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "assets/Surface.h"
#include "scene/Bone.h"

namespace Tandrevel
{

using SkinMatricesTest = AssetTest;

namespace
{

OracleMatrix Entry(const std::vector<float>& matrices, size_t index)
{
    OracleMatrix m{};
    for (int i = 0; i < 16; ++i)
        m[size_t(i / 4)][size_t(i % 4)] = matrices[index * 16 + size_t(i)];
    return m;
}

OracleMatrix Rows(const float* values)
{
    return Entry(std::vector<float>(values, values + 16), 0);
}

OracleMatrix OracleIdentity()
{
    return OracleLocal(OraclePose());
}

void ExpectOracle(const OracleMatrix& actual, const OracleMatrix& expected, const std::string& what)
{
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            EXPECT_NEAR(actual[i][j], expected[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
}

} // namespace

// The skin matrices of a loaded, moved and posed rig against plain code: bone b's inverse bind
// (the template's root, then the inverse of the bone as bound) followed by the bone relative to
// the root now. Every entry is a whole affine matrix, with the fourth column (0, 0, 0, 1).
TEST_F(SkinMatricesTest, TheRigAgainstTheOracle)
{
    Model* rig = ChunkWriter::Rig();
    rig->SetPosition(2, -1, 3);
    rig->SetRotation(10, 40, 0);
    Model* model = LoadModelFromMemory(ChunkWriter::Write(rig));
    rig->Release();
    ASSERT_NE(model, nullptr);
    Model* templ = model->factory->model;
    Surface* skin = model->GetSurface(0);
    model->SetPosition(-4, 5, 6);
    model->SetRotation(0, -70, 20);
    const struct
    {
        const char* what;
        double frame;
        const char* sequence;
    } poses[] = {{"bind pose", 0, nullptr}, {"walk 1.5", 1.5, "walk"}, {"bend 2.25", 2.25, "bend"}};
    for (const auto& pose : poses)
    {
        if (pose.sequence)
            model->SetAnimationFrame(pose.frame, 1, pose.sequence);
        skin->UpdateSkinMatrices(model, true);
        ASSERT_EQ(model->bonematrices.size(), 4u * 16);
        const OracleMatrix root = OracleInverse(OracleOf(model->GetMatrix(true)));
        for (size_t i = 0; i < 4; ++i)
        {
            const std::string what = std::string(pose.what) + " bone " + std::to_string(i);
            const OracleMatrix bind = OracleProduct(
                OracleOf(templ->GetMatrix(true)), OracleInverse(OracleOf(templ->bones[i]->GetMatrix(true))));
            const OracleMatrix expected =
                pose.sequence
                    ? OracleProduct(bind, OracleProduct(OracleOf(model->bones[i]->GetMatrix(true)), root))
                    : OracleIdentity();
            ExpectOracle(Entry(model->bonematrices, i), expected, what);
            ExpectOracle(Rows(model->bones[i]->skinningmatrix), expected, what + " own");
        }
    }
    model->Release();
}

// A skeleton with a bone of index 255 and empty entries: 256 matrices, the identity where no bone
// is, and the skinned draw matrix an exact copy of its source. Without alsobones the bones' own
// matrices stay; below feature level 400 only they are written. A surface without bone indices
// changes nothing.
TEST_F(SkinMatricesTest, EntriesFlagsAndLevels)
{
    Model* root = Model::Create();
    root->modelroot = true;
    Surface* surface = root->AddSurface();
    surface->AddVertex(Vec3(1, 2, 3));
    Bone* last = Bone::Create(root);
    last->limb = true;
    last->boneindex = 255;
    last->SetPosition(0, 1, 0);
    last->SetSkeletonOwner(root);
    ASSERT_EQ(root->bones.size(), 256u);
    const float sentinel[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    auto fill = [&] { std::copy(sentinel, sentinel + 16, last->skinningmatrix); };

    // No bone indices: nothing at all.
    fill();
    root->animationmatrices[1].rows[3] = Vec4(1, 2, 3, 1);
    surface->UpdateSkinMatrices(root, true);
    EXPECT_TRUE(root->bonematrices.empty());
    EXPECT_EQ(last->skinningmatrix[0], 7.0f);
    EXPECT_NE(root->animationmatrices[0].rows[3].x, 1.0f);

    surface->SetVertexBoneIndice(0, 0, 255);
    surface->SetVertexBoneWeight(0, 0, 1);
    surface->UpdateSkinMatrices(root, false);
    ASSERT_EQ(root->bonematrices.size(), 256u * 16);
    for (size_t i = 0; i < 255; ++i)
        ExpectOracle(Entry(root->bonematrices, i), OracleIdentity(), "empty entry " + std::to_string(i));
    OraclePose moved;
    moved.p[1] = 1;
    ExpectOracle(Entry(root->bonematrices, 255), OracleLocal(moved), "bone 255");
    EXPECT_EQ(last->skinningmatrix[0], 7.0f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(root->animationmatrices[0][i][j], root->animationmatrices[1][i][j]);
    surface->UpdateSkinMatrices(root, true);
    ExpectOracle(Rows(last->skinningmatrix), OracleLocal(moved), "own matrix");

    driver->featurelevel = 210;
    fill();
    root->bonematrices.assign(root->bonematrices.size(), 5.0f);
    last->SetPosition(0, 2, 0);
    surface->UpdateSkinMatrices(root, false);
    moved.p[1] = 2;
    ExpectOracle(Rows(last->skinningmatrix), OracleLocal(moved), "own matrix below 400");
    EXPECT_EQ(root->bonematrices[255 * 16 + 13], 5.0f);
    EXPECT_EQ(root->bonematrices[0], 5.0f);
    driver->featurelevel = 400;
    root->Release();
}

} // namespace Tandrevel
