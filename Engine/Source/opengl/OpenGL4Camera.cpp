#include "opengl/OpenGL4Camera.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "platform/System.h"

namespace Tandrevel
{

namespace
{

// Surface 0 of a built model, with a reference of its own; the model goes.
Surface* TakeSurface(Model* model)
{
    if (!model)
        return nullptr;
    Surface* surface = model->CountSurfaces() > 0 ? model->GetSurface(0) : nullptr;
    if (surface)
        surface->AddRef();
    model->Release();
    return surface;
}

template <typename T> void ReleaseOwned(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

template <typename Cache> void ReleaseShaders(Cache& cache)
{
    for (Shader*& shader : cache)
        ReleaseOwned(shader);
}

} // namespace

OpenGL4Camera::OpenGL4Camera()
{
    bfntexture = Texture::Load("Materials/Common/bfn.tex");
    if (!bfntexture)
        System::Print("Error: Required texture \"Materials/Common/bfn.tex\" is missing.");
    else if (bfntexture->target != Texture::Cubemap)
        System::Print("Error: BFN texture must be a cubemap.");

    spheresurface = TakeSurface(Model::Sphere(32));
    decalboxsurface = TakeSurface(Model::Box());
    conesurface = TakeSurface(Model::Cone(32));
    for (Surface* surface : {spheresurface, decalboxsurface})
        if (surface)
            surface->FlipNormals();
    if (conesurface)
    {
        conesurface->Translate(0.0f, -0.5f, 0.0f);
        conesurface->Rotate(-90.0f, 0.0f, 0.0f);
        conesurface->FlipNormals();
    }

    skyboxsurface = TakeSurface(Model::Box(1.0f, 1.0f, 1.0f));
    if (skyboxsurface)
        skyboxsurface->FlipNormals();
    skyboxmaterial = Material::Create();
    if (skyboxmaterial)
        skyboxmaterial->SetDepthMaskMode(false);
}

OpenGL4Camera::~OpenGL4Camera() noexcept(false)
{
    ReleaseOwned(skyboxsurface);
    ReleaseOwned(skyboxmaterial);
    ReleaseOwned(bfntexture);
    for (Surface** surface : {&decalboxsurface, &spheresurface, &conesurface})
        ReleaseOwned(*surface);
    ReleaseShaders(ambientshaders);
    for (auto* cache : {&directionalshaders, &pointshaders, &spotshaders})
        for (auto& samples : *cache)
            for (auto& qualities : samples)
                ReleaseShaders(qualities);
}

void OpenGL4Camera::Render(Entity*)
{
}

void OpenGL4Camera::DrawLighting(Texture*, Texture*, Texture*, Texture*, Buffer*)
{
}

void OpenGL4Camera::DrawSkybox()
{
}

} // namespace Tandrevel
