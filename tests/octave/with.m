function args = with(args, i, value)
  % A copy of the argument list args with argument i replaced by value.
  args{i} = value;
end
