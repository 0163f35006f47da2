int i = 0i;
while (1i) { i += 1i; }
