function device = png_device()
  % device = png_device() prepares headless drawing and returns the print
  % device for a PNG: without a display Octave draws through gnuplot (Qt and
  % FLTK need one) and writes the PNG with gnuplot's own cairo terminal
  % ('-dpngcairo', no Ghostscript needed); otherwise '-dpng'.
  device = '-dpng';
  if exist('OCTAVE_VERSION', 'builtin') && isempty(getenv('DISPLAY')) ...
      && any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    warning_state = warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
    warning(warning_state);
  end
  if exist('OCTAVE_VERSION', 'builtin') && strcmp(graphics_toolkit(), 'gnuplot')
    device = '-dpngcairo';
  end
end
