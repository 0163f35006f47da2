float half(float x) {
  if (x > 1) { return x * 0.5; } else { return x; }
}
int count = 0i;
float v = 100;
while (v > 1) { v = half(v); count += 1i; }
