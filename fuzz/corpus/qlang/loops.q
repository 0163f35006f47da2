int i = 0i;
float s = 0;
while (i < 10i) {
  s += 1.5;
  i += 1i;
}
vec3 v = vec3(1, 2, 3);
print(s);
