// placeholder until the test support lands
