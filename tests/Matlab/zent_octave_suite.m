function zent_octave_suite(log)
  % The real plug-in inside Octave: refusals reach the user as errors, valid calls reach the
  % tracking stand-in with converted arguments (it appends one line per call to LOG).
  if exist(log, 'file')
    delete(log);
  end
  failures = 0;

  % Octave names the function before the gateway's text.
  refusals = {
    {{}, 'Invalid number of input parameters! The value 0 is out of the range [10, 10]'}
    {{'in', 'out', 3, 4, 0.5, 1, 2, 100, 0, 0, {1}}, 'Input parameter 11: Unsupported array type!'}
    {{'in', 'out', 3, 4, 1+2i, 1, 2, 100, 0, 0}, 'Input parameter 5: Unsupported array type!'}
    {{'in', 'out', 3, int32(4), 0.5, 1, 2, 100, 0, 0}, 'Input parameter 4: Unsupported array type!'}
    {{7, 'out', 3, 4, 0.5, 1, 2, 100, 0, 0}, 'The array cannot be converted into a string!'}
    {{'', 'out', 3, 4, 0.5, 1, 2, 100, 0, 0}, 'Only nonempty strings supported!'}
    {{'in', 'out', 'a', 4, 0.5, 1, 2, 100, 0, 0}, 'Input parameter 3: Scalar required!'}
    {{'in', 'out', [1 2], 4, 0.5, 1, 2, 100, 0, 0}, 'Input parameter 3: Scalar required!'}
    {{'in', 'out', [], 4, 0.5, 1, 2, 100, 0, 0}, 'Input parameter 3: Scalar required!'}
    {{'in', 'out', ones(1, 1, 2), 4, 0.5, 1, 2, 100, 0, 0}, 'Input parameter 3: Scalar required!'}
    {{'in', 'out', 3, 0, 0.5, 1, 2, 100, 0, 0}, 'Input parameter 4: Only positive numbers supported!'}
    {{'in', 'out', 3, 4, 0.5, false, 2, 100, 0, 0}, 'Input parameter 6: Only positive numbers supported!'}
    {{'in', 'out', 0, 4, 0.5, 1, 2, 100, -1, 0}, 'Input parameter 3: Only positive numbers supported!'}
    {{'in', 'out', 3, 4, 0.5, 1, 2, 100, -1, 0}, 'Input parameter 9: Only nonnegative numbers supported!'}
    {{'zent-error:Cannot open input directory', 'out', 3, 4, 0.5, 1, 2, 100, 0, 0}, 'Cannot open input directory'}
  };
  for k = 1:numel(refusals)
    args = refusals{k}{1};
    expected = ['zent_gc_tracking: ' refusals{k}{2}];
    try
      zent_gc_tracking(args{:});
      printf('case %d: no error, expected "%s"\n', k, expected);
      failures = failures + 1;
    catch err
      if !strcmp(err.message, expected)
        printf('case %d: got "%s", expected "%s"\n', k, err.message, expected);
        failures = failures + 1;
      end
    end
  end

  try
    x = zent_gc_tracking('in', 'out', 3, 4, 0.5, 1, 2, 100, 0, 0);
    printf('one output: no error\n');
    failures = failures + 1;
  catch err
    expected = 'zent_gc_tracking: Invalid number of output parameters! The value 1 is out of the range [0, 0]';
    if !strcmp(err.message, expected)
      printf('one output: got "%s"\n', err.message);
      failures = failures + 1;
    end
  end

  % Valid calls: the stand-in records the converted arguments, one line each.
  zent_gc_tracking('/data/in', '/data/out', 2.9, uint16(7), single(0.25), true, 0.5, uint16(65535), -0, uint8(3));
  zent_gc_tracking('a', 'b', 0.5, 1, NaN, 1, 1, 1, 0, 0);
  % The call that the tracking library itself refused above was recorded first.
  expected_lines = {
    'idir=zent-error:Cannot open input directory odir=out 3 4 0.5 1 2 100 0 0'
    'idir=/data/in odir=/data/out 2 7 0.25 1 0.5 65535 0 3'
    'idir=a odir=b 0 1 nan 1 1 1 0 0'
  };
  lines = strsplit(strtrim(fileread(log)), "\n");
  if numel(lines) != numel(expected_lines)
    printf('recorded %d calls, expected %d:\n%s\n', numel(lines), numel(expected_lines), fileread(log));
    failures = failures + 1;
  else
    for k = 1:numel(lines)
      if !strcmp(lines{k}, expected_lines{k})
        printf('call %d: recorded "%s", expected "%s"\n', k, lines{k}, expected_lines{k});
        failures = failures + 1;
      end
    end
  end

  if failures > 0
    printf('%d passed, %d failed\n', numel(refusals) + 2 - failures, failures);
    exit(1);
  end
  printf('Octave gateway suite: all %d checks passed\n', numel(refusals) + 2);
end
