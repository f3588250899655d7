@OpenGL4.Vertex
#version 400
// The rectangle over the whole level, placed by the 2D projection and its corners alone: a
// script's draw matrix or offset must not move a pass. Vertex x is the corner index.
in vec3 vertex_position;
uniform mat4 projectionmatrix;
uniform vec2 position[4];
void main()
{
    int corner = int(vertex_position.x + 0.5);
    gl_Position = projectionmatrix * vec4(position[corner], 0.0, 1.0);
}
@OpenGL4.Fragment
#version 400
// An empty clipmap level: black, and the flat tangent-space normal.
out vec4 fragData0;
out vec4 fragData1;
void main()
{
    fragData0 = vec4(0.0, 0.0, 0.0, 1.0);
    fragData1 = vec4(127.0 / 255.0, 127.0 / 255.0, 1.0, 1.0);
}
