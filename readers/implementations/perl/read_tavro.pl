#!/usr/bin/perl
# Reads TAVRO.test.he5 through PDL::IO::HDF5, as its users call it, and
# prints what came back as the harness's "KEY<TAB>VALUE" lines: per field
# its shape and sample, per item of the rest of the file its value, or the
# module's own words where a read failed.
#
#   perl read_tavro.pl FILE [--skip ITEM]...
#
# PDL keeps arrays fastest dimension first: shapes are printed as ->dims
# gives them (with "order fastest-first"), values in memory order, which is
# the file's.

use strict;
use warnings;
use PDL::Lite;
use PDL::Char;
use PDL::IO::HDF5;

$| = 1;

my ($path, @args) = @ARGV;
my %skip;
while (@args) {
    my $word = shift @args;
    if ($word eq '--skip' && @args) { $skip{shift @args} = 1 }
    else { print STDERR "read_tavro.pl: unknown argument '$word'\n" }
}

# KEY, then one value, or for a "cannot" line the call tried and what it said.
sub say_line {
    my ($key, @values) = @_;
    my @clean = map { my $v = defined $_ ? $_ : ''; $v =~ s/[\t\r\n]/ /g; $v } @values ? @values : ('');
    print join("\t", $key, @clean), "\n";
}

# The module answers most failures with carp and undef rather than die, so
# its words are the warnings raised during the call.
my @said;
$SIG{__WARN__} = sub { push @said, $_[0]; print STDERR $_[0] };

sub words {
    my ($died) = @_;
    my $text = join(' ', @said, defined $died && $died ne '' ? $died : ());
    $text =~ s/\s+/ /g;
    # Where this program called from is no word of the module's (its path
    # may have spaces in it).
    my $me = quotemeta($0);
    $text =~ s/ at $me line \d+\.//g;
    $text =~ s/^ | $//g;
    return $text eq '' ? 'returned undef, said nothing' : $text;
}

sub number {
    my $text = "$_[0]";
    return lc $text if $text =~ /^-?(nan|inf)/i;
    return $text;
}

sub numbers { join ' ', map { number($_) } $_[0]->list }

# The strings of a PDL::Char (its first dimension is the string length).
sub texts {
    my ($chars) = @_;
    return ($chars->atstr(0)) if $chars->ndims <= 1;
    return map { $chars->atstr($_) } 0 .. $chars->dim(1) - 1;
}

# Whatever attrGet handed back, as text: the module gives a perl string for
# a scalar string, a PDL::Char for a string array, a PDL for numbers.
sub as_text {
    my ($value, $sep) = @_;
    return 'undef' unless defined $value;
    return join($sep, texts($value)) if ref $value && $value->isa('PDL::Char');
    return join($sep, map { number($_) } $value->list) if ref $value && $value->isa('PDL');
    return "$value";
}

# One item: ask, run READ inside eval, and on failure print the module's
# words. READ returns the lines to print, or nothing when the module
# returned undef.
sub item {
    my ($key, $through, $read, $failed) = @_;
    return if $skip{$key};
    say_line('asking', $key);
    say_line('through', $through);
    @said = ();
    my @lines = eval { $read->() };
    my $died = $@;
    if (!$died && @lines) {
        say_line(@$_) for @lines;
    } elsif ($failed) {
        $failed->(words($died));
    } else {
        say_line("error $key", words($died));
    }
}

my $version = "PDL::IO::HDF5 $PDL::IO::HDF5::VERSION (PDL $PDL::VERSION)";
say_line('protocol', 1);
say_line('version', $version);
say_line('order', 'fastest-first');

unless (defined $path) {
    say_line('error open', 'no file given');
    exit 2;
}
# new() creates a file that is not there, and opens one whose name starts
# with '>' for writing: neither may happen to the file read.
unless (-e $path) {
    say_line('error open', "$path: no such file (not given to PDL::IO::HDF5->new, which would create it)");
    exit 1;
}
my $name = $path =~ /^>/ ? "./$path" : $path;

@said = ();
my $file = eval { PDL::IO::HDF5->new($name) };
unless ($file) {
    say_line('error open', words($@));
    exit 1;
}
say_line('opened', 'yes');

my $blank = ($ENV{TAVRO_GROUP_NAMES} // '') eq 'no-spaces' ? '_' : ' ';
my $swath_path = '/HDFEOS/SWATHS/TAVRO';
my %group_of = (Time => "Geolocation${blank}Fields", Pressure => "Geolocation${blank}Fields",
                PressureGrid => "Data${blank}Fields", TestMatrix => "Data${blank}Fields",
                AvkMatrix => "Data${blank}Fields");

# Groups opened one level at a time, as the module's group() takes a name.
sub swath { $file->group('HDFEOS')->group('SWATHS')->group('TAVRO') }
sub field_set { my ($field) = @_; swath()->group($group_of{$field})->dataset($field) }
sub field_path { my ($field) = @_; "$swath_path/$group_of{$field}/$field" }

for my $field (qw(Time Pressure PressureGrid TestMatrix AvkMatrix)) {
    item($field, 'PDL::IO::HDF5::Dataset::get', sub {
        my $set = field_set($field);
        my @dims = $set->dims;
        return () unless @dims && defined $dims[0];
        say_line("shape $field", join(' ', @dims));
        my $data;
        if ($field eq 'AvkMatrix') {
            # Every 1000th time step, whole matrices, through get's hyperslab
            # (start, end, stride in PDL's order: time is the last dimension).
            my @last = map { $_ - 1 } @dims;
            $last[-1] = $dims[-1] - 1 - ($dims[-1] - 1) % 1000;
            $data = $set->get(PDL->pdl([(0) x @dims]), PDL->pdl(\@last), PDL->pdl([(1) x $#dims, 1000]));
        } else {
            $data = $set->get;
        }
        return () unless defined $data;
        return (["values $field", numbers($data)]);
    });
}

for my $scale (qw(nPrs nTime)) {
    item("$scale scale", 'PDL::IO::HDF5::Dataset::get', sub {
        my $data = swath()->dataset($scale)->get;
        return () unless defined $data;
        return (["rest $scale scale", numbers($data)]);
    });
}

sub attribute {
    my ($object, $attr) = @_;
    my @values = $object->attrGet($attr);
    return $values[0];
}

# An attribute of a type the module documents no way to read: asked all the
# same, and only when it is there (in ->attrs) and attrGet fails is that a
# "cannot", proven by the call and its words.
sub unreadable {
    my ($key, $object, $where, $doc) = @_;
    my ($attr) = $key =~ / (\S+)$/;
    my $listed;
    item($key, 'PDL::IO::HDF5::Dataset::attrGet', sub {
        my $set = $object->();
        $listed = grep { $_ eq $attr } $set->attrs;
        my $value = attribute($set, $attr);
        return () unless defined $value;
        return (["rest $key", as_text($value, '|')]);
    }, sub {
        if ($listed) { say_line("cannot $key", "attrGet('$attr') on $where ($doc)", $_[0]) }
        else { say_line("error $key", $_[0]) }
    });
}

for my $scale (qw(nPrs nTime)) {
    for my $attr (qw(CLASS NAME)) {
        item("$scale $attr", 'PDL::IO::HDF5::Dataset::attrGet', sub {
            my $value = attribute(swath()->dataset($scale), $attr);
            return () unless defined $value;
            return (["rest $scale $attr", as_text($value, ' ')]);
        });
    }
    # A compound of an object reference and an int: the module's
    # limitations name no compound types.
    unreadable("$scale REFERENCE_LIST", sub { swath()->dataset($scale) }, "$swath_path/$scale",
               'PDL::IO::HDF5 LIMITATIONS: "No HDF5 Compound datatypes are supported"');
}

# A variable-length array of object references: attrGet documents only
# strings and PDLs.
for my $field (qw(Time Pressure PressureGrid AvkMatrix)) {
    unreadable("$field DIMENSION_LIST", sub { field_set($field) }, field_path($field),
               'PDL::IO::HDF5::Dataset attrGet: "the attribute types supported are null-terminated strings and PDLs"');
}

my $info = "HDFEOS${blank}INFORMATION";
item('HDFEOSVersion', 'PDL::IO::HDF5::Group::attrGet', sub {
    my $value = attribute($file->group($info), 'HDFEOSVersion');
    return () unless defined $value;
    return (['rest HDFEOSVersion', as_text($value, ' ')]);
});

item('StructMetadata.0', 'PDL::IO::HDF5::Dataset::get', sub {
    my $data = $file->group($info)->dataset('StructMetadata.0')->get;
    return () unless defined $data;
    my $text = as_text($data, ' ');
    $text =~ s/\s+/ /g;
    return (['rest StructMetadata.0', $text]);
});

# Last, since labels that are NULL pointers are read through the module's
# own C code, which could end the process.
for my $field (qw(PressureGrid AvkMatrix)) {
    my $key = "$field DIMENSION_LABELS";
    item($key, 'PDL::IO::HDF5::Dataset::attrGet', sub {
        my $value = attribute(field_set($field), 'DIMENSION_LABELS');
        return () unless defined $value;
        my @labels = ref $value && $value->isa('PDL::Char') ? texts($value) : (as_text($value, ' '));
        return (["rest $key", join('', map { "<$_>" } @labels)]);
    });
}

undef $file;
exit 0;
