@OpenGL4.Vertex
#version 400

// A stamp's unit quad, placed by the 2D drawing matrix into the current buffer.
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;

in vec3 vertex_position;
in vec2 vertex_texcoords0;

out vec2 texcoords;

void main()
{
    texcoords = vertex_texcoords0;
    gl_Position = projectionmatrix * drawmatrix * vec4(vertex_position, 1.0);
}

@OpenGL4.Fragment
#version 400

uniform vec4 drawcolor;

in vec2 texcoords;

out vec4 fragData0;

void main()
{
    fragData0 = drawcolor;
}
