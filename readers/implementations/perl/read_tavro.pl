#!/usr/bin/perl
# Reads an HDF5 file through PDL::IO::HDF5, as its users call it: it asks
# what the plan on standard input (JSON) lists, in its order, and prints
# what came back as the harness's "KEY<TAB>VALUE" lines, keyed by the
# plan's items: per dataset its shape and sample, per item of the rest its
# value, or the module's own words where a read failed.
#
#   perl read_tavro.pl FILE [--skip ITEM]... < PLAN
#
# PDL keeps arrays fastest dimension first: shapes are printed as ->dims
# gives them (with "order fastest-first"), values in memory order, which is
# the file's.

use strict;
use warnings;
use PDL::Lite;
use PDL::Char;
use PDL::IO::HDF5;
use JSON::PP;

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
say_line('protocol', 2);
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

my $plan = eval { JSON::PP->new->decode(do { local $/; <STDIN> }) };
unless ($plan) {
    say_line('error open', "the plan on standard input is not JSON: $@");
    exit 2;
}
$skip{$_} = 1 for @{$plan->{skip}};
my %dataset = map { $_->{item} => $_ } @{$plan->{datasets}};
my %rest = map { $_->{item} => $_ } @{$plan->{rest}};
# The paths the plan names as datasets: any other object is a group.
my %is_dataset = map { $_ => 1 } (map { $_->{path} } @{$plan->{datasets}}),
                                  (map { $_->{dataset} // () } @{$plan->{rest}});

# An object by its path, its groups opened one level at a time, as the
# module's group() takes a name.
sub object {
    my ($path) = @_;
    my @parts = grep { $_ ne '' } split m{/}, $path;
    my $last = $is_dataset{$path} ? pop @parts : undef;
    my $at = $file;
    $at = $at->group($_) for @parts;
    return defined $last ? $at->dataset($last) : $at;
}

sub field {
    my ($entry) = @_;
    my $item = $entry->{item};
    item($item, 'PDL::IO::HDF5::Dataset::get', sub {
        my $set = object($entry->{path});
        my @dims = $set->dims;
        return () unless @dims && defined $dims[0];
        say_line("shape $item", join(' ', @dims));
        # The sample, slowest dimension first; PDL's order is the reverse.
        my @start = reverse map { $_->[0] } @{$entry->{sample}};
        my @stride = reverse map { $_->[1] } @{$entry->{sample}};
        my @count = reverse map { $_->[2] } @{$entry->{sample}};
        my $whole = !grep { $start[$_] != 0 || $stride[$_] != 1 || $count[$_] != $dims[$_] } 0 .. $#dims;
        my $data;
        if ($whole) {
            $data = $set->get;
        } else {
            # Through get's hyperslab: start, end and stride.
            my @last = map { $start[$_] + ($count[$_] - 1) * $stride[$_] } 0 .. $#count;
            $data = $set->get(PDL->pdl(\@start), PDL->pdl(\@last), PDL->pdl(\@stride));
        }
        return () unless defined $data;
        return (["values $item", numbers($data)]);
    });
}

sub attribute {
    my ($object, $attr) = @_;
    my @values = $object->attrGet($attr);
    return $values[0];
}

# The types the module documents no way to read, by how the plan writes
# the value: a compound of an object reference and an int (references),
# a variable-length array of object references (dimension list).
my %undocumented = (
    'references' => 'PDL::IO::HDF5 LIMITATIONS: "No HDF5 Compound datatypes are supported"',
    'dimension list' =>
        'PDL::IO::HDF5::Dataset attrGet: "the attribute types supported are null-terminated strings and PDLs"');

sub value {
    my ($entry) = @_;
    my $key = $entry->{item};
    item($key, 'PDL::IO::HDF5::Dataset::get', sub {
        my $data = object($entry->{dataset})->get;
        return () unless defined $data;
        return (["rest $key", numbers($data)]) if $entry->{as} eq 'numbers';
        my $text = as_text($data, ' ');
        $text =~ s/\s+/ /g;
        return (["rest $key", $text]);
    });
}

sub attribute_item {
    my ($entry) = @_;
    my ($key, $attr, $where, $form) = @{$entry}{qw(item attribute object as)};
    my $class = $is_dataset{$where} ? 'Dataset' : 'Group';
    my $doc = $undocumented{$form};
    # Asked all the same, and only when it is there (in ->attrs) and
    # attrGet fails is that a "cannot", proven by the call and its words.
    my $listed;
    item($key, "PDL::IO::HDF5::${class}::attrGet", sub {
        my $object = object($where);
        $listed = grep { $_ eq $attr } $object->attrs if $doc;
        my $value = attribute($object, $attr);
        return () unless defined $value;
        if ($form eq 'labels') {
            my @labels = ref $value && $value->isa('PDL::Char') ? texts($value) : (as_text($value, ' '));
            return (["rest $key", join('', map { "<$_>" } @labels)]);
        }
        return (["rest $key", as_text($value, $doc ? '|' : ' ')]);
    }, $doc ? sub {
        if ($listed) { say_line("cannot $key", "attrGet('$attr') on $where ($doc)", $_[0]) }
        else { say_line("error $key", $_[0]) }
    } : undef);
}

for my $key (@{$plan->{order}}) {
    if ($dataset{$key}) { field($dataset{$key}) }
    elsif (defined $rest{$key}{dataset}) { value($rest{$key}) }
    else { attribute_item($rest{$key}) }
}

undef $file;
exit 0;
