# the example's tests
